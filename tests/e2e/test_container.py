"""The payload containers end to end, in both builds: the gzip and zip
description lines and refusals, the zip entry read from the payload's start
after the gzip probe declined, and the final CRC-32 check against the gzip
trailer, the zip header and the zip data descriptor (with and without its
signature)."""

import concurrent.futures
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest
import zipfile
import zlib

import payloads
from volpar_harness import (CORPUS, after_banner, main, make_sfx, read_tree, require_corpus, require_dosbox,
                            run_dos, run_host)

NO_PAYLOAD = "\nvolpar: error - no valid compressed data following sfx code.\n"
CRC_WARNING = "\nvolpar: warning - broken file(s), crc32 error!\n"
LENGTH_WARNING = "\nvolpar: warning - broken file(s), length error!\n"
ERROR = "\nvolpar: error - "
JUNE_15_2001_NOON_UTC = 992606400
# How the date line shows that time without TZ (zone 18000, daylight saving).
JUNE_15_SHOWN = "15-06-2001 08:00"

# ---- payloads ------------------------------------------------------------------

# Text that compresses but not to nothing, long enough to cross several
# 2048-byte chunks and one 32 KB window.
BODY = b"".join(b"line %05d of the sample file, %s\n" % (i, b"xyz" * (i % 7)) for i in range(1400))
FILES = {"d/": None, "d/a.txt": b"hello\n", "d/body.txt": BODY}


def make_tar(files=FILES):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = JUNE_15_2001_NOON_UTC
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


TAR = make_tar()


deflate = payloads.deflate


def gzip_member(data=TAR, method=8, flags=0x08, name=b"files.tar", comment=b"", os_code=3,
                mtime=JUNE_15_2001_NOON_UTC, level=9, crc=None, isize=None, cut=0, fields=None):
    """A member with the name and comment that flags ask for (or the raw
    fields given), cut short by cut bytes."""
    if fields is None:
        fields = (name + b"\0" if flags & 0x08 else b"") + (comment + b"\0" if flags & 0x10 else b"")
    member = payloads.gzip_member(data, level, crc=crc, isize=isize, flags=flags, mtime=mtime,
                                  os_code=os_code, method=method, fields=fields)
    return member[:len(member) - cut]


CENTRAL_DIRECTORY = b"PK\1\2" + bytes(42) + b"PK\5\6" + bytes(18)


def zip_entry(data=TAR, flags=0, method=8, platform=0, name=b"files.tar", extra=b"",
              descriptor=None, crc=None):
    """One local entry, the way the extractor sees it: header, name, extra
    field, deflate data, then a data descriptor ("signed", "bare" or none)
    and the start of a central directory, which is never read."""
    return payloads.zip_entry(data, name, flags, method, platform, extra, descriptor, crc) + CENTRAL_DIRECTORY


class Unseekable(io.RawIOBase):
    """A write-only stream without a position, as a pipe is to zipfile."""

    def __init__(self):
        self.data = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.data += b
        return len(b)


def python_zip(streamed):
    target = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("files.tar", (2001, 6, 15, 12, 0, 0)), TAR, zipfile.ZIP_DEFLATED)
    return bytes(target.data) if streamed else target.getvalue()


def piped_zip():
    """`tar cf - d | zip -q - -` writing into a pipe, which makes zip set flag
    bit 3 and write a signed (zip64) data descriptor. Returns the payload
    and the files it holds."""
    src = tempfile.mkdtemp(prefix="volpar-src-")
    os.mkdir(os.path.join(src, "d"))
    files = {"d/": None}
    for name, data in FILES.items():
        if data is not None:
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
            files[name] = data
    payload = subprocess.run("tar cf - d | zip -q - - | cat", shell=True, cwd=src, check=True,
                             capture_output=True).stdout
    shutil.rmtree(src)
    return payload, files


# ---- running -------------------------------------------------------------------


def run_all_dos(sfx_paths):
    """Runs each SFX in its own DOSBox, several at a time."""
    workers = max(2, min(8, os.cpu_count() or 2))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        return list(pool.map(run_dos, sfx_paths))


def build_sfx(cases, folder):
    return [make_sfx(c[1], os.path.join(folder, "s%02d.exe" % i)) for i, c in enumerate(cases)]


def tree(result, dos):
    return read_tree(result.folder, upper=dos)


def expected_tree(files, dos):
    return {(k.upper() if dos else k): v for k, v in files.items()}


# ---- tests ---------------------------------------------------------------------


class Refusals(unittest.TestCase):
    """Payloads a reader recognises and refuses, and what each reader prints:
    the run then ends with the driver's message and exit code 255. Standard
    error is checked in the host build (DOSBox cannot redirect it)."""

    CASES = [
        # name, payload, standard output after the banner, standard error
        ("gzip method 0", gzip_member(method=0),
         ERROR + "unknown compression (0)\n" + NO_PAYLOAD, ""),
        ("gzip reserved flag 0x40", gzip_member(flags=0x48), NO_PAYLOAD,
         ERROR + "don't know how to handle extended gzip header.\n"),
        ("gzip header CRC wrong", gzip_member(flags=0x0A, fields=b"files.tar\0\0\0"), NO_PAYLOAD,
         ERROR + "gzip header checksum error\n"),
        ("gzip extra field cut by the end of file", gzip_member(flags=0x04, fields=b"\x04\0ab")[:14],
         NO_PAYLOAD, ERROR + "unexpected EOF\n"),
        ("gzip encrypted, with comment", gzip_member(flags=0x38, comment=b"Made for\nyou\n"),
         NO_PAYLOAD, "comments:\nMade for\nyou\n" + ERROR + "file is encrypted.\n"),
        ("gzip name cut by the end of file", gzip_member()[:15],
         NO_PAYLOAD, ERROR + "unexpected EOF\n"),
        ("zip encrypted", zip_entry(flags=0x09, method=0),
         NO_PAYLOAD, ERROR + "zip file is encrypted.\n"),
        ("zip method 0", zip_entry(method=0),
         ERROR + "unstore not supported, use unzip to extract\n" + NO_PAYLOAD, ""),
        ("zip method 9", zip_entry(method=9),
         ERROR + "zip compression type 9 not supported, use unzip to extract\n" + NO_PAYLOAD, ""),
    ]

    def test_refusals(self):
        folder = tempfile.mkdtemp(prefix="volpar-refuse-")
        sfxs = build_sfx(self.CASES, folder)
        for (name, _, out, err), sfx in zip(self.CASES, sfxs):
            with self.subTest(build="host", case=name):
                r = run_host(sfx)
                self.assertEqual(r.code, 255)
                self.assertEqual(after_banner(r.text), out)
                self.assertEqual(r.stderr.decode("latin-1"), err)
        require_dosbox(self)
        for (name, _, out, _), r in zip(self.CASES, run_all_dos(sfxs)):
            with self.subTest(build="dos", case=name):
                self.assertEqual(r.code, 255)
                self.assertEqual(after_banner(r.text), out)


class Extraction(unittest.TestCase):
    """Whole runs: the description line, the entries, and the CRC-32 check at
    the end (nothing printed and exit 0 when it matches; the warning and exit
    1 when it does not, with every file extracted all the same)."""

    @classmethod
    def setUpClass(cls):
        piped, piped_files = piped_zip()
        gz = "Archive files.tar created %s on UNIX platform\n" % JUNE_15_SHOWN
        zp = "ZIP Archive containing files.tar created on MS-DOS platform\n"
        tar_style = "ZIP Archive containing %s created on MS-DOS platform (Tar-style)\n" \
                    "\nvolpar: warning -  %d bytes extra field ignored\n"
        # No warning for an extra field without bytes.
        tar_style_bare = "ZIP Archive containing %s created on MS-DOS platform (Tar-style)\n"
        one_bit = zlib.crc32(TAR) ^ 0x00010000
        signed = dict(flags=0x08, descriptor="signed", name=b"-")
        bare = dict(flags=0x08, descriptor="bare", name=b"-")
        cls.CASES = [
            # name, payload, description line(s), CRC-32 matches, files
            ("gzip, stored blocks", gzip_member(level=0), gz, True, FILES),
            ("gzip, compressed", gzip_member(), gz, True, FILES),
            ("gzip, no name, unknown OS 8", gzip_member(flags=0, os_code=8),
             "Archive  created %s on unknown (0x8) platform\n" % JUNE_15_SHOWN, True, FILES),
            ("gzip, wrong ISIZE", gzip_member(isize=12345), gz, LENGTH_WARNING, FILES),
            ("gzip, one bit off in the CRC-32", gzip_member(crc=zlib.crc32(TAR) ^ 0x40), gz, False,
             FILES),
            ("gzip, trailer cut short", gzip_member(cut=3), gz, False, FILES),
            ("zip, CRC-32 in the header", zip_entry(platform=3),
             "ZIP Archive containing files.tar created on UNIX platform\n", True, FILES),
            ("zip, one bit off in the header's CRC-32", zip_entry(crc=one_bit), zp, False, FILES),
            ("zip, signed descriptor", zip_entry(**signed), tar_style_bare % "-", True, FILES),
            ("zip, bare descriptor", zip_entry(extra=b"ab\x02\0xy", **bare), tar_style % ("-", 6),
             True, FILES),
            ("zip, bare descriptor, one bit off", zip_entry(crc=one_bit, **bare),
             tar_style_bare % "-", False, FILES),
            ("zip, signed descriptor, one bit off", zip_entry(crc=one_bit, **signed),
             tar_style_bare % "-", False, FILES),
            ("zip from a pipe", piped, tar_style % ("-", 20), True, piped_files),
            ("Python zipfile, seekable", python_zip(False), zp, True, FILES),
            ("Python zipfile, streamed", python_zip(True), tar_style_bare % "files.tar", True, FILES),
        ]

    def check(self, case, r, dos):
        name, _, head, intact, files = case
        text = after_banner(r.text)
        self.assertTrue(text.startswith(head), text[:400])
        body = text[len(head):]
        if intact is True:
            self.assertEqual(r.code, 0, text[-400:])
            self.assertTrue(body.endswith("OK   \n"), body[-400:])
            self.assertNotIn("crc32", body)
        else:
            # False: the CRC-32's warning; otherwise the warning given.
            warning = CRC_WARNING if intact is False else intact
            self.assertEqual(r.code, 1, text[-400:])
            self.assertTrue(body.endswith("OK   \n" + warning), body[-400:])
            body = body[:-len(warning)]
        self.assertNotIn("volpar:", body)
        self.assertEqual(tree(r, dos), expected_tree(files, dos))

    def test_runs(self):
        folder = tempfile.mkdtemp(prefix="volpar-extract-")
        sfxs = build_sfx(self.CASES, folder)
        for case, sfx in zip(self.CASES, sfxs):
            with self.subTest(build="host", case=case[0]):
                r = run_host(sfx)
                self.check(case, r, False)
                self.assertEqual(r.stderr, b"")
        require_dosbox(self)
        for case, r in zip(self.CASES, run_all_dos(sfxs)):
            with self.subTest(build="dos", case=case[0]):
                self.check(case, r, True)


class DateLine(unittest.TestCase):
    """The driver reads TZ: the host run shows each zone's hour."""

    def test_zones(self):
        folder = tempfile.mkdtemp(prefix="volpar-date-")
        sfx = make_sfx(gzip_member(), os.path.join(folder, "s.exe"))
        for tz, shown in ((None, "15-06-2001 08:00"), ("CET-1", "15-06-2001 13:00"),
                          ("CET-1CES", "15-06-2001 14:00"), ("GMT0", "15-06-2001 12:00")):
            with self.subTest(tz=tz):
                r = run_host(sfx, env={"TZ": tz} if tz else None)
                self.assertTrue(after_banner(r.text).startswith(
                    "Archive files.tar created %s on UNIX platform\n" % shown), r.text)


class OtherTools(unittest.TestCase):
    """Headers written by other tools: described or refused as they say."""

    @classmethod
    def setUpClass(cls):
        require_corpus(cls, "libarchive")

    CASES = [
        ("test_compat_gzip_1.tgz", "Archive test-split.taraa created "),
        ("test_read_format_zip_traditional_encryption_data.zip", NO_PAYLOAD),
        ("test_basic.zip", ERROR + "unstore not supported, use unzip to extract\n" + NO_PAYLOAD),
    ]

    def test_headers(self):
        folder = tempfile.mkdtemp(prefix="volpar-corpus-")
        for name, want in self.CASES:
            with open(os.path.join(CORPUS, "libarchive", name), "rb") as f:
                sfx = make_sfx(f.read(), os.path.join(folder, name + ".exe"))
            with self.subTest(name=name):
                r = run_host(sfx)
                self.assertTrue(after_banner(r.text).startswith(want), r.text[:300])

    def test_empty_tar_stream_matches_a_stored_zero(self):
        folder = tempfile.mkdtemp(prefix="volpar-corpus-")
        with open(os.path.join(CORPUS, "libarchive", "test_empty.gz"), "rb") as f:
            sfx = make_sfx(f.read(), os.path.join(folder, "empty.exe"))
        r = run_host(sfx)
        self.assertEqual(r.code, 0)
        text = after_banner(r.text)
        self.assertTrue(text.startswith("Archive test_empty created "), r.text)
        self.assertTrue(text.endswith(" on UNIX platform\n"), r.text)


if __name__ == "__main__":
    main()
