"""Tar records in both builds: a pax path and time, a GNU long name, a ustar
prefix name, a hard and a symbolic link made copies, sparse files (pax 1.0
with six runs, GNU's old form with an extension block), a name of 300 bytes
refused, and the end of the archive at its first zero block even when a
header follows in the same chunk. The payload is stored deflate, so the run
depends on the tar reader alone."""

import io
import os
import tarfile
import tempfile
import unittest

import payloads
from payloads import MTIME
from volpar_harness import after_banner, main, make_sfx, read_tree, require_dosbox, run_dos, run_host

PAX_TIME = 1262347200  # 2010-01-01 12:00:00 UTC
LONG = "long/" + "l" * 110 + ".txt"  # 115 bytes
PREFIXED = "pre/" + "p" * 100 + "/f.txt"  # 110 bytes: prefix "pre/ppp..."
RUNS = [(0, 3), (100, 2), (300, 1), (600, 4), (1000, 1), (1400, 2)]  # offset, size
SPARSE_SIZE = 1500


def sparse_bytes(runs, size, fill=b"0123456789"):
    out = bytearray(size)
    data = b""
    for offset, length in runs:
        piece = (fill * 10)[:length]
        out[offset:offset + length] = piece
        data += piece
    return bytes(out), data


def old_gnu_sparse(name, runs, size):
    """An old GNU sparse entry: four runs in its header, the rest in one
    extension block."""
    whole, data = sparse_bytes(runs, size)
    fields = {386 + 24 * i: b"%011o\0%011o\0" % run for i, run in enumerate(runs[:4])}
    fields[482] = b"\1"
    fields[483] = b"%011o\0" % size
    header = payloads.ustar_header(name, len(data), b"S", owner=None, magic=payloads.OLD_GNU_MAGIC,
                                   fields=fields)
    extension = bytearray(512)
    for i, (offset, length) in enumerate(runs[4:]):
        extension[24 * i:24 * i + 24] = b"%011o\0%011o\0" % (offset, length)
    return header + bytes(extension) + payloads.padded(data), whole


def pax_sparse(tar, name, runs, size):
    """A pax 1.0 sparse entry as bsdtar and GNU tar write it: the map at the
    start of the data, padded to a block."""
    whole, data = sparse_bytes(runs, size)
    text = b"%d\n" % len(runs) + b"".join(b"%d\n%d\n" % r for r in runs)
    body = text + bytes(-len(text) % 512) + data
    info = tarfile.TarInfo("dir/GNUSparseFile.0/" + name)
    info.mtime, info.size = MTIME, len(body)
    info.pax_headers = {"GNU.sparse.major": "1", "GNU.sparse.minor": "0",
                        "GNU.sparse.name": "dir/" + name, "GNU.sparse.realsize": str(size)}
    tar.addfile(info, io.BytesIO(body))
    return whole


def add(tar, name, data=b"", kind=tarfile.REGTYPE, link="", pax=None, mtime=MTIME):
    info = tarfile.TarInfo(name)
    info.mtime, info.type, info.linkname, info.size = mtime, kind, link, len(data)
    info.pax_headers = pax or {}
    tar.addfile(info, io.BytesIO(data))


def archive(fmt, build):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        build(t)
    return buf.getvalue()


def stored_gzip(tar):
    return payloads.gzip_member(tar, level=0, name=b"r.tar")


def make_archive():
    files = {}

    def pax_part(t):
        add(t, "plain.txt", b"plain time\n")
        # The header's own name and time are replaced by the record's.
        add(t, "short", b"pax time\n", pax={"path": "dir/pax-named.txt", "mtime": "%d.75" % PAX_TIME})
        add(t, "dir/hard", kind=tarfile.LNKTYPE, link="dir/pax-named.txt")
        add(t, "dir/sub/soft", kind=tarfile.SYMTYPE, link="../../plain.txt")
        add(t, "dir/gone", kind=tarfile.SYMTYPE, link="/etc/passwd")
        files["dir/sparse.bin"] = pax_sparse(t, "sparse.bin", RUNS, SPARSE_SIZE)
        add(t, "x" * 300, b"never written\n", pax={"path": "n/" + "x" * 298})

    files.update({"plain.txt": b"plain time\n", "dir/pax-named.txt": b"pax time\n",
                  "dir/hard": b"pax time\n", "dir/sub/soft": b"plain time\n", "dir/gone": b""})
    pax = archive(tarfile.PAX_FORMAT, pax_part).rstrip(b"\0")
    pax += bytes(-len(pax) % 512)
    gnu = archive(tarfile.GNU_FORMAT, lambda t: add(t, LONG, b"long\n")).rstrip(b"\0")
    gnu += bytes(-len(gnu) % 512)
    ustar = archive(tarfile.USTAR_FORMAT, lambda t: add(t, PREFIXED, b"prefix\n")).rstrip(b"\0")
    ustar += bytes(-len(ustar) % 512)
    old, files["old.bin"] = old_gnu_sparse("old.bin", RUNS, SPARSE_SIZE)
    after = archive(tarfile.USTAR_FORMAT, lambda t: add(t, "after-end.txt", b"lost\n"))
    files.update({LONG: b"long\n", PREFIXED: b"prefix\n"})
    # One zero block, then a header in the same 2048-byte chunk, and more
    # after it in later ones: none of them is read.
    tar = pax + gnu + ustar + old
    tar += bytes(512) + after + bytes(-(len(tar) + 512 + len(after)) % 2048) + after
    return tar, files


# The DOS names of the tar names, as the mapping gives them (the host
# build keeps their case: lower case here).
DOS_NAMES = {"plain.txt": "PLAIN.TXT", "dir/pax-named.txt": "DIR/PAX-NAME.TXT", "dir/hard": "DIR/HARD",
             "dir/sub/soft": "DIR/SUB/SOFT", "dir/gone": "DIR/GONE", "dir/sparse.bin": "DIR/SPARSE.BIN",
             "old.bin": "OLD.BIN", LONG: "LONG/LLLLLLLL.TXT", PREFIXED: "PRE/PPPPPPPP/F.TXT"}


class TarRecords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tar, cls.files = make_archive()
        cls.sfx = make_sfx(stored_gzip(cls.tar), os.path.join(tempfile.mkdtemp(prefix="volpar-rec-"), "r.exe"))

    def check(self, r, dos):
        text = after_banner(r.text)
        self.assertEqual(r.code, 1, text)
        tree = {k: v for k, v in read_tree(r.folder, upper=dos).items() if v is not None}
        want = {DOS_NAMES[k] if dos else DOS_NAMES[k].lower(): v for k, v in self.files.items()}
        self.assertEqual(tree, want)
        for line in (" Extracting " + "n/" + "x" * 254 + " \nvolpar: error - name too long, skipping OK   \n",
                     "\nvolpar: warning - link target not found, dir/gone left empty\n",
                     " Extracting %s to long/llllllll.txt - missing directory!" % LONG):
            self.assertIn(line, text)
        for absent in ("PaxHeade", "@LongLin", "GNUSpars", "after-end", "Creating directory: ."):
            self.assertNotIn(absent, text)
        return text

    def test_host(self):
        r = run_host(self.sfx, cwd=tempfile.mkdtemp(prefix="volpar-rec-run-"))
        self.check(r, False)
        # A pax time stamps the file as the same time in a plain header does
        # (the fraction left out).
        plain = os.stat(os.path.join(r.folder, "plain.txt")).st_mtime
        named = os.stat(os.path.join(r.folder, "dir/pax-name.txt")).st_mtime
        self.assertEqual(named - plain, PAX_TIME - MTIME)

    def test_dos(self):
        require_dosbox(self)
        self.check(run_dos(self.sfx, keys=b""), True)


if __name__ == "__main__":
    main()
