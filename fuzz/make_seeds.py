"""Seed corpora for the fuzz targets, written to OUTDIR/<target>/: small
archives of the kinds the tests use (tar archives with directories, long
and odd names, duplicates and damaged headers; gzip and zip payloads with
names, comments and data descriptors), raw deflate streams from zlib and
from the command-line encoders that are installed (gzip, pigz, zopfli,
libdeflate-gzip), and crafted streams from the tests' deflate writer.
usage: python3 fuzz/make_seeds.py OUTDIR
(VOLPAR_BUILD names the build folder that holds volpar-deflate-tables,
build/ by default.)"""

import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import deflate_writer as dw  # noqa: E402

out = sys.argv[1]
MTIME = 992606400


def save(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def tar_bytes(entries, fmt=tarfile.USTAR_FORMAT):
    """entries: (name, data); data None makes a directory."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for name, data in entries:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = MTIME
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    # Without the padding to a 10240-byte record: the end-of-archive blocks only.
    data = buf.getvalue().rstrip(b"\0")
    return data + bytes(-len(data) % 512 + 1024)


text = b"".join(b"%04d the quick brown fox jumps over the lazy dog\n" % i for i in range(60))
TREE = [("dir/", None), ("dir/readme.txt", b"hello\n" * 40),
        ("longfilename.text", bytes(range(256)) * 9), ("empty", b""),
        ("dir/sub/", None), ("dir/sub/.profile", text), ("aux.c", b"int x;\n"),
        ("x,y+z=w", b"odd\n"), ("a.b.c.d", b"dots\n")]
tar = tar_bytes(TREE)
tars = {
    "tree": tar,
    "duplicates": tar_bytes([("same.txt", b"one\n"), ("same.txt", b"two\n"), ("SAME.TXT", b"3\n"),
                             ("dir/", None), ("dir", b"file over a directory\n")]),
    "gnu": tar_bytes([("n" * 120 + ".txt", b"long name\n"), ("d/", None)], tarfile.GNU_FORMAT),
    "pax": tar_bytes([("p" * 110, b"pax name\n")], tarfile.PAX_FORMAT),
    "missing_dirs": tar_bytes([("a/b/c/file.txt", b"deep\n"), ("../up.txt", b"up\n"), ("/abs", b"abs\n")]),
    "devices": tar_bytes([("con", b"c\n"), ("lpt1.txt", b"l\n"), ("dir/nul.c", b"n\n")]),
}
def records_tar():
    """pax x and g headers (path, linkpath, size, mtime, a sparse 1.0 map),
    GNU long name and long link records, hard and symbolic links."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT,
                      pax_headers={"comment": "global"}) as t:
        def add(name, data=b"", kind=tarfile.REGTYPE, link="", pax=None):
            info = tarfile.TarInfo(name)
            info.mtime, info.type, info.linkname, info.size = MTIME, kind, link, len(data)
            info.pax_headers = pax or {}
            t.addfile(info, io.BytesIO(data))
        add("t.txt", b"target\n", pax={"mtime": "992606400.5", "path": "q" * 120 + ".txt"})
        add("hard", kind=tarfile.LNKTYPE, link="q" * 120 + ".txt")
        add("d/soft", kind=tarfile.SYMTYPE, link="../" + "q" * 120 + ".txt")
        add("GNUSparseFile.0/s", b"2\n0\n3\n600\n2\n".ljust(512, b"\0") + b"abcde",
            pax={"GNU.sparse.major": "1", "GNU.sparse.minor": "0", "GNU.sparse.name": "sparse.bin",
                 "GNU.sparse.realsize": "700"})
        add("m", b"xyz", pax={"GNU.sparse.map": "0,1,100,2", "GNU.sparse.size": "102"})
    return buf.getvalue()


def gnu_sparse_tar():
    """An old GNU sparse entry: four runs in the header, one more in an
    extension block."""
    block = bytearray(512)
    block[0:5] = b"s.bin"
    for at, text in ((100, b"0000644"), (108, b"0000000"), (116, b"0000000"),
                     (124, b"%011o" % 5), (136, b"%011o" % MTIME)):
        block[at:at + len(text)] = text
    block[156:157] = b"S"
    block[257:265] = b"ustar  \0"
    for i in range(4):
        block[386 + 24 * i:398 + 24 * i] = b"%011o\0" % (i * 100)
        block[398 + 24 * i:410 + 24 * i] = b"%011o\0" % 1
    block[482] = 1
    block[483:495] = b"%011o\0" % 501
    block[148:156] = b"        "
    block[148:156] = b"%06o\0 " % sum(block)
    extension = bytearray(512)
    extension[0:24] = b"%011o\0%011o\0" % (500, 1)
    return bytes(block) + bytes(extension) + b"abcde".ljust(512, b"\0") + bytes(1024)


tars["records"] = records_tar().rstrip(b"\0") + bytes(1024)
tars["records"] += bytes(-len(tars["records"]) % 512)
tars["gnu_sparse"] = gnu_sparse_tar()
tars["gnu_long_link"] = tar_bytes([("l" * 130, b"long\n")], tarfile.GNU_FORMAT)

damaged = bytearray(tars["duplicates"])
damaged[148:156] = b"0000000\0"  # the first header's checksum
tars["damaged"] = bytes(damaged)
tars["cut"] = tar[:3000]
tars["one_block_cut"] = tar[:1024 + 100]

# Tar targets: byte 0 is the number of answer bytes (low 4 bits) and the disk
# limit (high 4 bits).
answers = {"none": b"", "yes": b"y", "always": b"a", "skip": b"s", "rename": b"rnew.txt\ny",
           "quit": b"q", "help": b"?xn\r"}
for name, data in tars.items():
    save("fuzz_tar", name, b"\x00" + data)
for name, keys in answers.items():
    save("fuzz_tar", "duplicates_" + name, bytes([len(keys)]) + keys + tars["duplicates"])
    save("fuzz_tar", "damaged_" + name, bytes([len(keys)]) + keys + tars["damaged"])
save("fuzz_tar", "disk_full", b"\x30" + tar)

# Raw deflate streams of the tree archive.
raw = {}
# (Seeds stay small: the fuzzer's inputs grow from them, and each run also
# goes through the reference decoder and zlib.)
for level in (0, 1, 6, 9):
    for strategy, label in ((zlib.Z_DEFAULT_STRATEGY, ""), (zlib.Z_FIXED, "fixed"),
                            (zlib.Z_HUFFMAN_ONLY, "huffman"), (zlib.Z_RLE, "rle")):
        if level == 0 and label:
            continue
        source = tar if level and not label in ("huffman", "rle") else tar[:1500]
        c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
        raw["zlib%d%s" % (level, label)] = c.compress(source) + c.flush()
c = zlib.compressobj(6, zlib.DEFLATED, -15)
raw["sync_flushes"] = c.compress(tar[:3000]) + c.flush(zlib.Z_SYNC_FLUSH) + \
    c.compress(tar[3000:]) + c.flush(zlib.Z_FULL_FLUSH) + c.flush()


def gzip_member_deflate(member):
    """The deflate data of a gzip member: after the header, before the trailer."""
    flags = member[3]
    pos = 10
    if flags & 4:
        pos += 2 + struct.unpack("<H", member[pos:pos + 2])[0]
    for bit in (8, 16):
        if flags & bit:
            pos = member.index(b"\0", pos) + 1
    if flags & 2:
        pos += 2
    return member[pos:-8]


tools = {"gzip9": ["gzip", "-9nc"], "pigz11": ["pigz", "-11nc"], "pigz_blocks": ["pigz", "-nc", "-b", "32"],
         "zopfli": ["zopfli", "-c", "--i5"], "libdeflate12": ["libdeflate-gzip", "-12", "-c"]}
source_path = os.path.join(out, "encoder_input")
os.makedirs(out, exist_ok=True)
for name, cmd in tools.items():
    if shutil.which(cmd[0]) is None:
        continue
    for source, data in (("tree", tar), ("text", text * 20)):
        with open(source_path, "wb") as f:
            f.write(data)
        try:
            member = subprocess.run(cmd + [source_path], stdout=subprocess.PIPE, check=True,
                                    stderr=subprocess.DEVNULL).stdout
        except (subprocess.CalledProcessError, OSError):
            continue
        if len(member) < 18 or member[:2] != b"\x1f\x8b":
            continue
        raw["%s_%s" % (name, source)] = gzip_member_deflate(member)
        if source == "tree":
            save("fuzz_container", "gzip_" + name, member)
            save("fuzz_run", "gzip_" + name, b"\0\0" + member)
os.remove(source_path)


def crafted(build):
    w = dw.BitWriter()
    build(w)
    return w.getvalue()


raw["empty_stored"] = bytes([1, 0, 0, 0xFF, 0xFF])
raw["empty_fixed"] = bytes([3, 0])
raw["before_start"] = crafted(lambda w: dw.fixed_block(w, [65, (258, 300), (10, 1)], final=True))
# Past the end of the window: a short pattern copied again and again, then a
# copy from 32768 bytes back.
raw["window_wrap"] = crafted(lambda w: dw.fixed_block(
    w, list(b"pattern") + [(258, 7)] * 130 + [(258, 32768), (100, 32000)], final=True))
raw["one_distance"] = crafted(lambda w: dw.dynamic_block(w, [67, (20, 1)], final=True,
                                                          dist_lengths=[1]))
raw["repeat_first"] = crafted(lambda w: dw.dynamic_block(
    w, [68, 69, 70], final=True, length_codes=[(16, 0)] + [(n, 0) for n in
                                                           dw.huffman_lengths([0] * 65 + [1] * 6 + [0] * 190 + [1], 15)[3:]]
    + [(1, 0)]))
# Literal n has a code of n + 1 bits; the end-of-block code and the 258-byte
# length have 15 bits.
deep = [0] * 286
for n in range(14):
    deep[n] = n + 1
deep[256] = deep[285] = 15
raw["long_codes"] = crafted(lambda w: dw.dynamic_block(
    w, list(range(14)) * 3 + [(258, 1), 13], final=True, lit_lengths=deep, dist_lengths=[1, 1]))
# One 1-bit distance code among 30 lengths; none at all, and a match in such
# a block.
raw["lone_distance_of_30"] = crafted(lambda w: dw.dynamic_block(
    w, [67, 68, 69, (20, 3)], final=True, dist_lengths=[0, 0, 1] + [0] * 27))
raw["no_distance_code"] = crafted(lambda w: dw.dynamic_block(w, list(b"literals only"), final=True,
                                                              dist_lengths=[0] * 30))
raw["match_without_distance_code"] = crafted(lambda w: dw.dynamic_block(
    w, [65, ("lit", 257), ("bits", 0, 1)], final=True, dist_lengths=[0]))
raw["bad_symbol"] = crafted(lambda w: dw.fixed_block(w, [65, ("lit", 286)], final=True))
raw["bad_distance"] = crafted(lambda w: dw.fixed_block(w, [65, ("lit", 257), ("dist", 31)], final=True))
raw["type3"] = bytes([7, 0])
for name, data in raw.items():
    save("fuzz_inflate", name, data)

# Container payloads.
gz = gzip.compress(tar, mtime=MTIME)
save("fuzz_container", "gzip", gz)
named = bytearray(gz)
named[3] = 0x18  # name and comment
named[10:10] = b"archive.tar\0first line\nsecond line\0"
named = bytes(named)
save("fuzz_container", "gzip_name_comment", named)
for flag in (0x20, 0x40):
    v = bytearray(named)
    v[3] |= flag
    save("fuzz_container", "gzip_flag%02x" % flag, bytes(v))
# Extra field, name, comment and the header CRC over all of them.
full = bytearray(named[:10]) + struct.pack("<H", 6) + b"BC\2\0\x1f\0" + named[10:named.index(b"second line\0") + 12]
full[3] |= 0x06
full += struct.pack("<H", zlib.crc32(bytes(full)) & 0xFFFF)
full += named[named.index(b"second line\0") + 12:]
save("fuzz_container", "gzip_every_field", bytes(full))
# The tar in two members, cut inside an entry's data.
cut = len(tar) // 2 + 100
save("fuzz_run", "gzip_two_members", b"\0\0" + gzip.compress(tar[:cut], mtime=MTIME) +
     gzip.compress(tar[cut:], mtime=0))


def zip_bytes(stream):
    buf = io.BytesIO()
    target = buf
    if stream:
        class Unseekable(io.RawIOBase):
            def writable(self):
                return True

            def write(self, b):
                return buf.write(b)
        target = Unseekable()
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("archive.tar", (2001, 6, 15, 12, 0, 0)), tar)
    return buf.getvalue()


zp = zip_bytes(False)
zp_descriptor = zip_bytes(True)
save("fuzz_container", "zip", zp)
save("fuzz_container", "zip_descriptor", zp_descriptor)
stored = bytearray(zp)
stored[8] = 0  # method: stored
save("fuzz_container", "zip_stored", bytes(stored))
if shutil.which("zip"):
    d = os.path.join(out, "zip_work")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "archive.tar"), "wb") as f:
        f.write(tar)
    subprocess.run(["zip", "-q", "-9", "-fd", "out.zip", "archive.tar"], cwd=d, check=False)
    path = os.path.join(d, "out.zip")
    if os.path.exists(path):
        with open(path, "rb") as f:
            save("fuzz_container", "zip_cli", f.read())
    shutil.rmtree(d)

# Whole runs: byte 0 answers and disk limit (and bit 7: the input is the whole
# file), byte 1 the heap limit and the argument flag; then the answers and
# the payload after a 32-byte stub header of the target's own.
small = tar_bytes(TREE[:4])
small_gz = gzip.compress(small, mtime=MTIME)
dup_gz = gzip.compress(tars["duplicates"], mtime=MTIME)
damaged_gz = gzip.compress(tars["damaged"], mtime=MTIME)
runs = {
    "gzip": b"\0\0" + small_gz,
    "gzip_name_comment": b"\0\0" + named,
    "zip": b"\0\0" + zp,
    "zip_descriptor": b"\0\0" + zp_descriptor,
    "duplicates_rename": b"\x0b\0" + b"rnew.txt\nyy" + dup_gz,
    "duplicates_quit": b"\x01\0q" + dup_gz,
    "damaged_no": b"\x02\0nn" + damaged_gz,
    "disk_full": b"\x10\0" + small_gz,
    "heap_short": b"\0\x82" + small_gz,
    "argument": b"\0\x40" + small_gz,
    "cut": b"\0\0" + small_gz[:len(small_gz) // 2],
    "bad_crc": b"\0\0" + small_gz[:-8] + b"\0\0\0\0" + small_gz[-4:],
    "whole_file": b"\x80\0" + b"MZ\x00\x02\x02\x00" + bytes(1024 - 6) + small_gz,
    "no_payload": b"\0\0" + b"not an archive",
}
# Byte 1 bit 5: the target packs the tar stream itself.
for name, keys in (("tree", b""), ("duplicates", b"rnew.txt\nyy"), ("damaged", b"nn"),
                   ("missing_dirs", b""), ("cut", b""), ("devices", b"")):
    runs["tar_" + name] = bytes([len(keys), 0x20]) + keys + tars[name]
for name, data in runs.items():
    save("fuzz_run", name, data)

save("fuzz_name_map", "names", b"a/b/../.profile/verylongname.text.gz")
for i, name in enumerate([b"/etc/passwd", b"../../up", b"con.txt", b"dir/LPT1", b"a:b\\c", b"x,y+z=w",
                          b"...", b"./././a", b"d/" * 50, b"CLOCK$.x", b"\xe9t\xe9.txt",
                          "Ünïcödé/café ñ.txt".encode(), "日本語/😀.txt".encode(), b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80"]):
    save("fuzz_name_map", "name%d" % i, name)
