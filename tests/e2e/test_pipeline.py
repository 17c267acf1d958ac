"""The whole pipeline end to end, in both builds, on payloads written by real
tools: every tar writer with every gzip compressor, zip from a pipe and
Python's zipfile, one run of several megabytes; a second run into the same
folder through the overwrite dialogue; deflate data that goes bad halfway;
and what long names written by GNU tar and bsdtar turn into."""

import concurrent.futures
import io
import os
import re
import shutil
import tarfile
import tempfile
import unittest
import zlib

import fixtures
from fixtures import BIG, MTIME, TREE
import payloads
from volpar_harness import (HOST_ONLY, after_banner, main, make_sfx, read_tree, require_dosbox,
                            run_dos, run_host)

BAD_DATA = "\nvolpar: decompression engine error - bad compressed data.\n"
CRC_WARNING = "\nvolpar: warning - broken file(s), crc32 error!\n"
PROMPT = " [YNASRQ] Y\b"
GZIP_LINES = {
    # The compressors that keep the input's name and time store both.
    "gzip -9": r"Archive t\.tar created 15-06-2001 08:00 on UNIX platform\n",
    "pigz -9": r"Archive t\.tar created 15-06-2001 08:00 on UNIX platform\n",
    # These store neither (a time of 0): the line shows no date.
    "zopfli": r"Archive  created on UNIX platform\n",
    "libdeflate-gzip -12": r"Archive  created on unknown \(0xFF\) platform\n",
}
PIPED_ZIP_LINE = ("ZIP Archive containing - created on MS-DOS platform (Tar-style)\n"
                  "\nvolpar: warning -  20 bytes extra field ignored\n")
PYTHON_ZIP_LINE = "ZIP Archive containing files.tar created on MS-DOS platform\n"

_work = None


def setUpModule():
    global _work
    _work = tempfile.mkdtemp(prefix="volpar-pipeline-")


def tearDownModule():
    shutil.rmtree(_work, ignore_errors=True)


def work(*parts):
    path = os.path.join(_work, *parts)
    os.makedirs(path, exist_ok=True)
    return path


def in_parallel(calls, workers=6):
    """Each zero-argument call on a pool of threads (DOSBox runs, each in its
    own folder); results in order, an exception in place of its result."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(c) for c in calls]
        return [f.exception() or f.result() for f in futures]


def run_build(build, sfx, keys=b"", prepare=None):
    if build == "host":
        folder = tempfile.mkdtemp(prefix="host-", dir=_work)
        if prepare:
            prepare(folder)
        return run_host(sfx, keys=keys, cwd=folder)
    return run_dos(sfx, keys=keys, prepare=prepare)


def run_everywhere(test, sfxs, **kw):
    """Yields (build, index, result): every host run, then (when DOSBox is
    there) every DOS run, six at a time."""
    for i, sfx in enumerate(sfxs):
        yield "host", i, run_build("host", sfx, **kw)
    if HOST_ONLY:
        return
    require_dosbox(test)
    for i, r in enumerate(in_parallel([lambda s=s: run_build("dos", s, **kw) for s in sfxs])):
        yield "dos", i, r


def discard(build, result):
    """Removes a passed run's folder (a DOS run's whole drive C:)."""
    shutil.rmtree(result.folder if build == "host" else os.path.dirname(result.folder))


def shown(files, build):
    """Paths as read_tree gives them for the build (upper case in DOSBox)."""
    return {(k.upper() if build == "dos" else k): v for k, v in files.items()}


def gzip_member(tar, body):
    return payloads.gzip_member(tar, body=body, name=b"t.tar", mtime=MTIME)


# ---- the matrix of real tools ---------------------------------------------------


class RealTools(unittest.TestCase):
    """Every run extracts the table's tree byte for byte, prints one progress
    line per entry and nothing else (no warning, nothing on standard error),
    and ends with exit code 0."""

    @classmethod
    def setUpClass(cls):
        small = fixtures.make_source(work("src-small"), TREE)
        big = fixtures.make_source(work("src-big"), TREE + BIG)
        names, big_names = fixtures.top_level(TREE), fixtures.top_level(TREE + BIG)

        def gzip_case(writer, compressor, src=small, top=names, table=TREE, label=""):
            def make():
                path, tar = fixtures.write_tar(writer, src, top, work("tar", writer, compressor + label))
                return (writer + " + " + compressor + label, fixtures.compress(compressor, path),
                        GZIP_LINES[compressor], tar, table)
            return make

        def piped_zip():
            payload, tar = fixtures.piped_zip(small, names)
            return "GNU tar | zip (pipe)", payload, re.escape(PIPED_ZIP_LINE), tar, TREE

        def python_zip():
            _, tar = fixtures.write_tar("Python tarfile ustar", small, names, work("tar", "zipfile"))
            return "Python tarfile + zipfile", fixtures.python_zip(tar), re.escape(PYTHON_ZIP_LINE), tar, TREE

        # The big run first: in DOSBox it is the longest.
        makers = [gzip_case("GNU tar gnu", "libdeflate-gzip -12", big, big_names, TREE + BIG,
                            ", 5.5 MB file")]
        makers += [gzip_case(w, c) for w in fixtures.TAR_WRITERS for c in fixtures.COMPRESSORS]
        makers += [piped_zip, python_zip]
        cls.CASES = in_parallel(makers, workers=os.cpu_count() or 4)
        for c in cls.CASES:
            if isinstance(c, BaseException):
                raise c

    def check(self, case, r, dos):
        _, _, head, tar, table = case
        text = after_banner(r.text)
        m = re.match(head, text)
        self.assertIsNotNone(m, text[:300])
        body = text[m.end():]
        self.assertEqual(body, fixtures.expected_transcript(tar, table))
        self.assertNotIn("warning", body)
        self.assertEqual(r.code, 0)
        self.assertEqual(read_tree(r.folder, upper=dos), fixtures.expected_tree(table, dos))

    def test_matrix(self):
        sfxs = [make_sfx(c[1], os.path.join(work("sfx"), "m%02d.exe" % i)) for i, c in enumerate(self.CASES)]
        for build, i, r in run_everywhere(self, sfxs):
            with self.subTest(build=build, case=self.CASES[i][0]):
                if isinstance(r, BaseException):
                    raise r
                self.check(self.CASES[i], r, build == "dos")
                if build == "host":
                    self.assertEqual(r.stderr, b"")
                discard(build, r)


# ---- a second run into the same folder -----------------------------------------


class SecondRun(unittest.TestCase):
    """The SFX run twice into one folder, the files edited in between: the
    second run meets every directory as a duplicate and every file through
    the overwrite prompt, answered from the keys: Yes, No (upper case),
    Rename to a new name, an unknown key, then Skip for the rest."""

    KEYS = b"yNraux2.c\r\nxs"
    EDITED = b"edited by the user\n"

    def exists(self, name, path=None):
        path = path or name
        return (" Extracting %s %s\nvolpar: file %s exists - overwrite"
                % (name, "" if path == name else "to %s " % path, path))

    def dup(self, path):
        return " Creating directory: %s \nvolpar: warning - duplicate directory name\nOK   \n" % path

    def want(self):
        skipped = " skipped\n Skipping %s OK   \n"
        return (self.exists(".profile", "profile") + PROMPT + "y\n Overwritig profile OK   \n"
                + self.exists("MixedCase.Text", "MixedCas.Tex") + PROMPT + "N\n Skipping MixedCas.Tex OK   \n"
                + self.exists("aux.c", "_ux.c") + PROMPT + "r\nEnter new name:aux2.c\n"
                + " Extracting aux.c to aux2.c OK   \n"
                + self.dup("data")
                + self.exists("data/name.with.many.dots.txt", "data/name.wit") + PROMPT + "x"
                + "\nYes, No, Always, Skip, Rename or Quit\a" + PROMPT + "s\n Skipping data/name.wit OK   \n"
                + self.exists("readme.txt") + skipped % "readme.txt"
                + self.dup("verylong")
                + self.exists("verylongdirname/anotherlongname.html", "verylong/anotherl.htm")
                + skipped % "verylong/anotherl.htm"
                + self.dup("verylong/sub")
                + self.exists("verylongdirname/sub/archive.tar.gz", "verylong/sub/archive.tar")
                + skipped % "verylong/sub/archive.tar"
                + self.exists("verylongdirname/sub/empty.dat", "verylong/sub/empty.dat")
                + skipped % "verylong/sub/empty.dat"
                + self.exists("x,y+z=w", "x_y_z_w") + skipped % "x_y_z_w")

    def edit_all(self, folder):
        for root, _, names in os.walk(folder):
            for n in names:
                with open(os.path.join(root, n), "wb") as f:
                    f.write(self.EDITED)

    def expected_files(self, dos):
        files = {path: self.EDITED if data is not None else None for _, path, data in TREE}
        original = {path: data for _, path, data in TREE}
        files["profile"] = original["profile"]
        files["aux2.c"] = original["_ux.c"]
        return shown(files, "dos" if dos else "host")

    def twice(self, build, sfx):
        """Both runs into one folder; the second run's result."""
        if build == "host":
            folder = tempfile.mkdtemp(prefix="host-", dir=_work)
            first = run_host(sfx, cwd=folder)
        else:
            folder = tempfile.mkdtemp(prefix="dos-", dir=_work)
            first = run_dos(sfx, workdir=("d", folder))
        self.assertEqual(first.code, 0, first.text)
        dos = build == "dos"
        self.assertEqual(read_tree(folder, upper=dos), fixtures.expected_tree(TREE, dos))
        self.edit_all(folder)
        if build == "host":
            return run_host(sfx, keys=self.KEYS, cwd=folder)
        return run_dos(sfx, keys=self.KEYS, workdir=("d", folder))

    def test_second_run(self):
        src = fixtures.make_source(work("src-second"), TREE)
        path, _ = fixtures.write_tar("GNU tar ustar", src, fixtures.top_level(TREE), work("tar-second"))
        sfx = make_sfx(fixtures.compress("gzip -9", path), os.path.join(work("sfx"), "second.exe"))
        builds = ["host"] + ([] if HOST_ONLY else ["dos"])
        if "dos" in builds:
            require_dosbox(self)
        for build in builds:
            with self.subTest(build=build):
                r = self.twice(build, sfx)
                text = after_banner(r.text)
                head = "Archive t.tar created 15-06-2001 08:00 on UNIX platform\n"
                self.assertEqual(text, head + self.want())
                self.assertEqual(r.code, 0)
                dos = build == "dos"
                self.assertEqual(read_tree(r.folder, upper=dos), self.expected_files(dos))


# ---- deflate data that goes bad halfway ----------------------------------------


def tar_of(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(data), MTIME, 0o644
            t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def broken_at(tar, offset):
    """A gzip member of tar whose deflate data turns bad where tar's byte
    `offset` would begin: a full flush there leaves the next block header
    on a byte boundary, and 0xFF bytes in its place make a final block of
    type 3."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = c.compress(tar[:offset]) + c.flush(zlib.Z_FULL_FLUSH)
    tail = c.compress(tar[offset:]) + c.flush()
    return gzip_member(tar, head + b"\xff" * 4 + tail[4:])


class BadDataHalfway(unittest.TestCase):
    """The decoder passes its output on a full 32 KB window at a time, so the
    entries whose data left the window before the fault are extracted whole,
    an entry cut by the last full window keeps what arrived, and nothing
    after it is made. Then the bad-data message, the cut entry's warning, the
    CRC-32 warning, and exit code 1."""

    A = fixtures.text(11, 32256)  # with its header: the first window exactly
    B = fixtures.text(12, 32256)  # the second window exactly
    C = fixtures.mixed(13, 50000)  # data from 66048 to 116048
    D = fixtures.text(14, 3000)
    TAR = tar_of([("a.txt", A), ("b.txt", B), ("c.bin", C), ("d.txt", D)])
    EXTRACTED = " Extracting a.txt OK   \n Extracting b.txt OK   \n"

    CASES = [
        # name, fault offset in the tar stream, transcript, files
        ("at a window boundary, between entries", 65536,
         EXTRACTED + BAD_DATA + CRC_WARNING, {"a.txt": A, "b.txt": B}),
        ("inside an entry, past another window boundary", 110000,
         EXTRACTED + " Extracting c.bin " + BAD_DATA
         + "\nvolpar: warning - unexpected end of archive, c.bin is incomplete\n" + CRC_WARNING,
         # Three full windows reached the tar reader: c.bin's data up to 98304.
         {"a.txt": A, "b.txt": B, "c.bin": C[:98304 - 66048]}),
    ]

    def test_bad_data(self):
        head = "Archive t.tar created 15-06-2001 08:00 on UNIX platform\n"
        sfxs = [make_sfx(broken_at(self.TAR, c[1]), os.path.join(work("sfx"), "bad%d.exe" % i))
                for i, c in enumerate(self.CASES)]
        for build, i, r in run_everywhere(self, sfxs):
            name, _, want, files = self.CASES[i]
            with self.subTest(build=build, case=name):
                if isinstance(r, BaseException):
                    raise r
                self.assertEqual(after_banner(r.text), head + want)
                self.assertEqual(r.code, 1)
                self.assertEqual(read_tree(r.folder, upper=build == "dos"), shown(files, build))
                discard(build, r)


# ---- long names -------------------------------------------------------------------


class LongNames(unittest.TestCase):
    """Names past the 100 bytes of the ustar name field, as two real writers
    store them: GNU tar in a long-name record before the entry, bsdtar with
    the leading "longnames/" in the ustar prefix field. Both give the whole
    name, the same tree and exit code 0, and no file from the record."""

    DIR = "longnames/" + "d" * 60 + "/"
    FILE = DIR + "the-file-at-the-bottom-of-the-tree.txt"  # 109 bytes
    SOURCE = [("longnames/", "", None), (DIR, "", None), (FILE, "", b"at the bottom\n")]  # paths: CASES
    WANT = " Extracting %s to longname/dddddddd/the-file.txt OK   \n" % FILE
    CASES = [
        # name, writer argv
        ("GNU tar gnu", ["tar", "--format=gnu"]),
        ("bsdtar default", ["bsdtar"]),
    ]

    def test_long_names(self):
        src = fixtures.make_source(work("src-long"), self.SOURCE)
        sfxs = []
        for i, (_, argv) in enumerate(self.CASES):
            path, _ = fixtures.write_tar(argv, src, ["longnames"], work("tar-long", str(i)))
            sfxs.append(make_sfx(fixtures.compress("gzip -9", path),
                                 os.path.join(work("sfx"), "long%d.exe" % i)))
        dirs = " Creating directory: longname OK   \n Creating directory: longname/dddddddd OK   \n"
        head = "Archive t.tar created 15-06-2001 08:00 on UNIX platform\n"
        for build, i, r in run_everywhere(self, sfxs):
            name = self.CASES[i][0]
            with self.subTest(build=build, case=name):
                if isinstance(r, BaseException):
                    raise r
                self.assertEqual(after_banner(r.text), head + dirs + self.WANT)
                self.assertEqual(r.code, 0)
                tree = {"longname/": None, "longname/dddddddd/": None,
                        "longname/dddddddd/the-file.txt": b"at the bottom\n"}
                self.assertEqual(read_tree(r.folder, upper=build == "dos"), shown(tree, build))
                discard(build, r)


if __name__ == "__main__":
    main()
