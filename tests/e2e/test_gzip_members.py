"""gzip payloads of several members and the header fields RFC 1952 allows,
and deflate streams whose distance codes RFC 1951 allows, end to end in
both builds: members split anywhere in the tar stream (inside an entry's
data, at a tar block, at a chunk), BGZF files with their extra fields and
empty last member, header CRCs right and wrong, damaged later members,
MTIME 0; dynamic blocks with one 1-bit distance code or none at all, and a
match met in a block without distance codes."""

import io
import os
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zlib

import deflate_writer as dw
import payloads
from test_container import FILES, JUNE_15_SHOWN, TAR, deflate, expected_tree, run_all_dos, tree
from volpar_harness import (CORPUS, after_banner, main, make_sfx, require_corpus, require_dosbox, run_host)

CRC_WARNING = "\nvolpar: warning - broken file(s), crc32 error!\n"
BAD_DATA = "\nvolpar: decompression engine error - bad compressed data.\n"
ERROR = "\nvolpar: error - "
JUNE_15_2001_NOON_UTC = 992606400
LINE = "Archive files.tar created %s on UNIX platform\n" % JUNE_15_SHOWN
# bgzip stores no name, no time and the OS code 255.
BGZF_LINE = "Archive  created on unknown (0xFF) platform\n"

# Offsets in TAR: d/ at 0, d/a.txt at 512 (data 1024), d/body.txt at 1536
# (data from 2048 on, about 50 KB).
INSIDE_DATA = 2048 + 1001
TAR_BLOCK = 1536
CHUNK = 2048


def member(data, flags=0, name=None, comment=None, extra=None, header_crc=0, mtime=JUNE_15_2001_NOON_UTC,
           stream=None, crc=None, level=9):
    """One gzip member of data. Fields given are written and flagged; with
    flag 0x02 the header CRC is the right one plus header_crc. stream
    replaces the deflate data."""
    return payloads.gzip_member(data, level, body=stream, crc=crc, flags=flags, name=name,
                                comment=comment, extra=extra, header_crc=header_crc, mtime=mtime)


def pieces(data, cuts):
    edges = [0] + list(cuts) + [len(data)]
    return [data[a:b] for a, b in zip(edges, edges[1:])]


def members(cuts, first=None, **later):
    """TAR in members cut at cuts; the first member named files.tar."""
    parts = pieces(TAR, cuts)
    return (member(parts[0], name=b"files.tar", **(first or {})) +
            b"".join(member(p, **later) for p in parts[1:]))


def bgzf(data, block=65280):
    """BGZF as bgzip writes it: members of at most 64 KB, each with a "BC"
    extra subfield holding the member's size less 1, then an empty member."""
    out = b""
    for part in pieces(data, range(block, len(data), block)) + [b""]:
        body = deflate(part, 6)
        size = 12 + 6 + len(body) + 8
        out += payloads.gzip_member(part, body=body, extra=b"BC" + struct.pack("<HH", 2, size - 1),
                                    mtime=0, os_code=255)
    return out


def bgzip(data, folder):
    """The same file from bgzip itself, or None where it is not installed."""
    if shutil.which("bgzip") is None:
        return None
    path = os.path.join(folder, "files.tar")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run(["bgzip", "-c", "-l", "9", path], check=True, capture_output=True).stdout


# ---- deflate streams with the distance codes RFC 1951 allows ------------------


def dynamic_stream(blocks):
    """blocks: (items, distance lengths) of dynamic blocks, the last final."""
    w = dw.BitWriter()
    for n, (items, dist_lengths) in enumerate(blocks):
        dw.dynamic_block(w, items, final=n == len(blocks) - 1, dist_lengths=dist_lengths)
    return w.getvalue()


def one_bit_distance_codes(data):
    """Two blocks: matches at distance 1 under the lengths 1, 0 (HDIST 2),
    then at distance 4 under 30 lengths of which symbol 3 alone has one."""
    half = len(data) // 2
    return dynamic_stream([(dw.matches_at(data[:half], 1), [1, 0]),
                           (dw.matches_at(data[half:], 4), [0, 0, 0, 1] + [0] * 26)])


def no_distance_codes(data):
    """Two blocks of literals: one distance length of 0, then 30 of them."""
    half = len(data) // 2
    return dynamic_stream([(list(data[:half]), [0]), (list(data[half:]), [0] * 30)])


def match_without_distance_codes(data, at):
    """Literals, then at offset at a length code in a block without distance
    codes."""
    return dynamic_stream([(list(data[:at]) + [("lit", 257), ("bits", 0, 8)] + list(data[at:]), [0] * 30)])


def reaching_before_start(data):
    """A fixed block of data whose first match reaches one byte before the
    stream's first byte."""
    w = dw.BitWriter()
    dw.fixed_block(w, list(data[:5]) + [(10, 6)] + list(data[5:]), final=True)
    return w.getvalue()


class Runs(unittest.TestCase):
    """Whole runs in both builds: the archive line, every entry OK and the
    tree complete, or the stated damage at the end."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="volpar-members-")
        a_txt_only = {"d/": None, "d/a.txt": FILES["d/a.txt"]}
        made = bgzip(TAR, cls.folder)
        big = TAR + b"\0" * 70000  # a second BGZF member of its own
        # name, payload, archive line, exit code, message at the end, files
        cls.CASES = [
            ("two members, cut inside an entry's data", members([INSIDE_DATA]), LINE, 0, "", FILES),
            ("two members, cut at a tar block", members([TAR_BLOCK]), LINE, 0, "", FILES),
            ("two members, cut at a chunk", members([CHUNK]), LINE, 0, "", FILES),
            ("three members, one over 32 KB, cuts inside data", members([INSIDE_DATA, 40001]), LINE, 0,
             "", FILES),
            ("three members, cuts at a tar block and a chunk", members([TAR_BLOCK, 16 * CHUNK]), LINE, 0,
             "", FILES),
            ("an empty member between two", members([CHUNK, CHUNK]), LINE, 0, "", FILES),
            ("one member a byte long", members([TAR_BLOCK, TAR_BLOCK + 1]), LINE, 0, "", FILES),
            ("later members with every field, silent",
             members([INSIDE_DATA, 30000], flags=0x02, name=b"part", comment=b"not shown\n",
                     extra=b"XY\x02\0ab"),
             LINE, 0, "", FILES),
            ("garbage after the last trailer", members([INSIDE_DATA]) + b"\x1f\x8b\x09 garbage", LINE, 0,
             "", FILES),
            ("zeros after the last trailer", members([INSIDE_DATA]) + bytes(1000), LINE, 0, "", FILES),
            ("BGZF written here", bgzf(big), BGZF_LINE, 0, "", FILES),
            ("second member's CRC-32 one bit off", members([INSIDE_DATA], crc=zlib.crc32(
                TAR[INSIDE_DATA:]) ^ 4), LINE, 1, CRC_WARNING, FILES),
            ("both members' CRC-32 off: one warning",
             member(TAR[:INSIDE_DATA], name=b"files.tar", crc=1) + member(TAR[INSIDE_DATA:], crc=2), LINE,
             1, CRC_WARNING, FILES),
            ("first member's header CRC right", members([INSIDE_DATA], first=dict(flags=0x02)), LINE, 0, "",
             FILES),
            ("first member with an extra field", members([INSIDE_DATA], first=dict(extra=b"AB\x01\0z")),
             LINE, 0, "", FILES),
            ("MTIME 0", members([], first=dict(mtime=0)), "Archive files.tar created on UNIX platform\n", 0,
             "", FILES),
            ("one 1-bit distance code", member(TAR, name=b"files.tar", stream=one_bit_distance_codes(TAR)),
             LINE, 0, "", FILES),
            ("no distance codes", member(TAR, name=b"files.tar", stream=no_distance_codes(TAR)), LINE, 0,
             "", FILES),
        ]
        if made is not None:
            cls.CASES.append(("bgzip", made, BGZF_LINE, 0, "", FILES))
        # Damage that stops the run: what came before stays extracted (all
        # of an earlier member, the full windows of a member's stream).
        cut = 1536 + 700
        cls.DAMAGED = [
            ("second member's header CRC wrong", members([cut], flags=0x02, header_crc=1), LINE,
             ERROR + "gzip header checksum error\n", a_txt_only),
            ("second member's deflate data damaged",
             members([cut]).replace(deflate(TAR[cut:]), b"\x07" + deflate(TAR[cut:])[1:]), LINE, BAD_DATA,
             a_txt_only),
            ("second member reaches before its first byte",
             member(TAR[:cut], name=b"files.tar") + member(TAR[cut:], stream=reaching_before_start(TAR[cut:])),
             LINE, BAD_DATA, a_txt_only),
            ("second member encrypted", members([cut], flags=0x20), LINE, ERROR + "file is encrypted.\n",
             a_txt_only),
            ("a match in a block without distance codes",
             member(TAR, name=b"files.tar", stream=match_without_distance_codes(TAR, 40000)), LINE,
             BAD_DATA, a_txt_only),
        ]
        del big

    def check(self, case, r, dos):
        name, _, line, code, end, files = case
        text = after_banner(r.text)
        self.assertTrue(text.startswith(line), text[:300])
        self.assertEqual(r.code, code, text[-400:])
        self.assertTrue(text.endswith("OK   \n" + end), text[-400:])
        self.assertNotIn("volpar:", text[len(line):len(text) - len(end)])
        self.assertEqual(tree(r, dos), expected_tree(files, dos))

    def check_damaged(self, case, r, dos):
        name, _, line, message, files = case
        text = after_banner(r.text)
        self.assertTrue(text.startswith(line), text[:300])
        self.assertEqual(r.code, 1, text[-400:])
        # The header refusals go to standard error, which DOSBox runs do
        # not capture.
        on_stdout = message.startswith("\nvolpar: decompression")
        if on_stdout:
            self.assertIn(message, text)
        elif not dos:
            self.assertEqual(r.stderr.decode("latin-1"), message)
        got = tree(r, dos)
        for k, v in expected_tree(files, dos).items():
            self.assertEqual(got.get(k, "missing"), v, k)

    def test_runs(self):
        cases = self.CASES + self.DAMAGED
        sfxs = [make_sfx(c[1], os.path.join(self.folder, "m%02d.exe" % i)) for i, c in enumerate(cases)]
        for case, sfx in zip(cases, sfxs):
            with self.subTest(build="host", case=case[0]):
                r = run_host(sfx)
                (self.check if case in self.CASES else self.check_damaged)(case, r, False)
                if case in self.CASES:
                    self.assertEqual(r.stderr, b"")
        require_dosbox(self)
        for case, r in zip(cases, run_all_dos(sfxs)):
            with self.subTest(build="dos", case=case[0]):
                (self.check if case in self.CASES else self.check_damaged)(case, r, True)


class SplitTar(unittest.TestCase):
    """A tar written in eight gzip members of 1000 bytes each (not a
    multiple of the tar block): extracted whole, in both builds."""

    def test_split(self):
        require_corpus(self, "libarchive")
        path = os.path.join(CORPUS, "libarchive", "test_compat_gzip_1.tgz")
        with open(path, "rb") as f:
            payload = f.read()
        tar, rest = b"", payload
        while rest:
            d = zlib.decompressobj(31)
            tar += d.decompress(rest)
            rest = d.unused_data
        with tarfile.open(fileobj=io.BytesIO(tar)) as t:
            want = {info.name: t.extractfile(info).read() for info in t.getmembers() if info.isfile()}
        folder = tempfile.mkdtemp(prefix="volpar-split-")
        sfx = make_sfx(payload, os.path.join(folder, "split.exe"))
        r = run_host(sfx)
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn("volpar:", after_banner(r.text))
        files = lambda r, dos: {k: v for k, v in tree(r, dos).items() if v is not None}  # noqa: E731
        self.assertEqual(files(r, False), want)
        require_dosbox(self)
        (r,) = run_all_dos([sfx])
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(files(r, True), expected_tree(want, True))


if __name__ == "__main__":
    main()
