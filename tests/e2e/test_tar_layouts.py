"""Archives as other tools lay them out, in both builds: GNU tar's
directories stored without their parents (tar cf x.tar a/b/c/), names with
every byte that DOS does not take in a file name, and a zip entry whose
content is no tar at all."""

import atexit
import os
import shutil
import subprocess
import tempfile
import unittest

from volpar_harness import (after_banner, main, make_sfx, parallel_map, read_tree, require_dosbox,
                            run_dos, run_host)
import payloads
from test_hostile import archive, gzip_payload, member

MTIME = 992606400  # 2001-06-15 12:00:00 UTC
# The end of input answers Always, shown as a typed "A".
BAD = "\nvolpar: warning - possibly invalid tar archive, skip to next block (Y/N/A/Q) A\bA"
SEARCHING = "\nvolpar: searching for valid tar header ..."

_work = tempfile.mkdtemp(prefix="volpar-layouts-")
atexit.register(shutil.rmtree, _work, True)


def gnu_tar(*paths, build):
    """A tar written by GNU tar of paths below a fresh folder that build
    (a function of the folder) fills."""
    src = tempfile.mkdtemp(dir=_work)
    build(src)
    out = os.path.join(_work, "gnu%d.tar" % len(os.listdir(_work)))
    subprocess.run(["tar", "--format=gnu", "--owner=0", "--group=0", "--mtime=@%d" % MTIME, "-cf", out,
                    "-C", src] + list(paths), check=True)
    with open(out, "rb") as f:
        return f.read()


def dirs(*paths):
    def build(src):
        for p in paths:
            os.makedirs(os.path.join(src, p))
    return build


def with_file(path, data):
    def build(src):
        os.makedirs(os.path.join(src, os.path.dirname(path)))
        with open(os.path.join(src, path), "wb") as f:
            f.write(data)
    return build


def zip_payload(data, name=b"notes.txt"):
    return payloads.zip_entry(data, name) + b"PK\1\2"


# Every byte that the mapping replaces ("/" and NUL cannot stand in a name),
# each in a file of its own whose name gives its code, so that no two map
# to the same path; and one in a directory's name.
FORBIDDEN = [b for b in range(1, 256) if b < 0x20 or b == 0x7F or chr(b) in ",+\\=:\"*;<>?[]|"]
NAMES = [("b%02X%s.txt" % (b, chr(b)), "b%02X_.txt" % b) for b in FORBIDDEN] + [
    ("\xe5e5.txt", "_e5.txt"), ("dir|x/f<1>.txt", "dir_x/f_1_.txt"), ("dir|x/\xe5.c", "dir_x/_.c")]


def directory_transcript(path, parents):
    return (" Creating directory: %s - missing directory!\n Auto-creating directories for %s\n" % (path, path)
            + "".join(" Creating directory: %s OK\n" % p for p in parents)
            + " Directories created, extracting %s OK   \n" % path)


# name, payload, transcript after the archive line (None: not compared),
# exit code, files and directories left.
CASES = [
    ("GNU tar: a/b/ alone",
     gzip_payload(gnu_tar("a/b/", build=dirs("a/b"))),
     directory_transcript("a/b", ["a"]), 0, {"a/": None, "a/b/": None}),
    ("GNU tar: two directories two and three levels below missing parents",
     gzip_payload(gnu_tar("a/b/c/", "p/q/r/s/", build=dirs("a/b/c", "p/q/r/s"))),
     directory_transcript("a/b/c", ["a", "a/b"]) + directory_transcript("p/q/r/s", ["p", "p/q", "p/q/r"]), 0,
     {"a/": None, "a/b/": None, "a/b/c/": None, "p/": None, "p/q/": None, "p/q/r/": None, "p/q/r/s/": None}),
    ("GNU tar: a directory with a file, no parent stored",
     gzip_payload(gnu_tar("x/y/", build=with_file("x/y/f.txt", b"f"))),
     directory_transcript("x/y", ["x"]) + " Extracting x/y/f.txt OK   \n", 0,
     {"x/": None, "x/y/": None, "x/y/f.txt": b"f"}),
    ("every byte DOS does not take",
     gzip_payload(archive(*(member(n, n.encode("latin-1")) for n, _ in NAMES))),
     None, 0, dict({"dir_x/": None}, **{path: n.encode("latin-1") for n, path in NAMES})),
    ("a zip entry that holds no tar",
     zip_payload(b"Plain text, not a tar archive.\n" * 40),
     BAD + SEARCHING, 1, {}),
]


class Layouts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.paths = [make_sfx(case[1], os.path.join(_work, "l%d.exe" % i)) for i, case in enumerate(CASES)]

    def check(self, build, case, r):
        name, _, transcript, code, files = case
        dos = build == "dos"
        with self.subTest(build=build, case=name):
            text = after_banner(r.text)
            self.assertEqual(r.code, code, text[-800:])
            if transcript is not None:
                self.assertEqual(text[text.index("\n") + 1:], transcript)
            self.assertEqual(read_tree(r.folder, upper=dos),
                             {(k.upper() if dos else k): v for k, v in files.items()})

    def test_host(self):
        for case, path in zip(CASES, self.paths):
            self.check("host", case, run_host(path))

    def test_dos(self):
        require_dosbox(self)
        for case, r in zip(CASES, parallel_map(lambda p: run_dos(p, keys=b""), self.paths)):
            self.check("dos", case, r)


if __name__ == "__main__":
    main()
