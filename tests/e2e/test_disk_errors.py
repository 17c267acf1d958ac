"""Disk calls that fail as on a write-protected, empty or bad disk, and a
program that finds no free file handle, in both builds.

DOSBox raises no critical error (INT 24h) for a program's disk calls, so the
DOS runs first load CRITDISK.COM (tests/dos/critdisk.S), which makes one drive
fail through INT 24h as MS-DOS does, and run the program from HANDLES.COM
(tests/dos/handles.S), a parent that holds all but N file handles. The host
build takes the same faults, and the handles held, from volpar-disk-faults,
the host program with the platform's disk-fault hook set
(tests/helpers/disk_faults.cpp). Each case shows the same dialogue in both:
"drive D: write-protected [RA] R\\b", Retry making the same call again with
nothing lost or doubled, Abort (or the end of input, which shows as an A
typed) ending through the abort path with exit code 2 and the drive and
folder as before the run."""

import os
import random
import re
import resource
import shutil
import subprocess
import tempfile
import unittest

from dos_console import Console, require_console, screen_of
from test_hostile import archive, gzip_payload, member
from volpar_harness import (BUILD, HOST_ONLY, Result, after_banner, main, make_sfx, parallel_map,
                            require_dosbox, run_dos)

FAULTY_HOST = os.path.join(BUILD, "volpar-disk-faults")
CRITDISK = os.path.join(BUILD, "critdisk.com")
HANDLES = os.path.join(BUILD, "handles.com")

ARCHIVE_LINE = r"Archive h\.tar created 15-06-2001 \d\d:00 on UNIX platform"
ABORTED = "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found %d errors\n"
PROMPT = " [RA] R\b"
WRITE_PROTECTED = "\nvolpar: error - drive D: write-protected" + PROMPT
TOO_MANY = "\nvolpar: error - too many open files (FILES= in CONFIG.SYS)\n"

# Random bytes: stored blocks, so that the 100,000 bytes take four writes of
# the window and the payload's reads go past the first 32 KB.
BIG = random.Random(30).randbytes(100000)
FILES = {"a.txt": b"first file\n", "big.bin": BIG, "c.txt": b"after the big one\n"}

_work = tempfile.mkdtemp(prefix="volpar-disk-errors-")


def sfx(name, entries):
    tar = archive(*[member(n, d) for n, d in entries])
    return make_sfx(gzip_payload(tar), os.path.join(_work, name))


_three = []


def three_files():
    """The SFX of FILES, made once (before any parallel runs copy it)."""
    if not _three:
        _three.append(sfx("three.exe", FILES.items()))
    return _three[0]


def transcript(result):
    """The output after the archive's line (whose time the zone rules own)."""
    rest = after_banner(result.text)
    line, _, after = rest.partition("\n")
    assert re.fullmatch(ARCHIVE_LINE, line), rest[:300]
    return after


def run_faulty_host(path, fault, keys=b"", args=(), free_handles=None):
    """The host build on path with VOLPAR_DISK_FAULT = fault (None: none) in
    a fresh folder; keys None reads /dev/null; free_handles, the number of
    file descriptors left free for it (of 32)."""
    folder = tempfile.mkdtemp(prefix="volpar-host-", dir=_work)
    env = dict(os.environ)
    env.pop("TZ", None)
    if fault is not None:
        env["VOLPAR_DISK_FAULT"] = fault
    if free_handles is not None:
        env["VOLPAR_FREE_HANDLES"] = str(free_handles)

    def limit():
        if free_handles is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (32, 32))

    p = subprocess.run([os.path.abspath(path)] + list(args), executable=FAULTY_HOST, cwd=folder,
                       input=keys, stdin=subprocess.DEVNULL if keys is None else None,
                       capture_output=True, timeout=60, env=env, preexec_fn=limit)
    return Result(p.stdout, p.returncode, folder, p.stderr)


def tree(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                out[os.path.relpath(os.path.join(root, n), folder).lower()] = f.read()
    return out


# ---- DOSBox ---------------------------------------------------------------------

def copy_helpers(out):
    """CRITDISK.COM and HANDLES.COM into C:\\, the folder above OUT."""
    root = os.path.dirname(out)
    shutil.copyfile(CRITDISK, os.path.join(root, "CRITDISK.COM"))
    shutil.copyfile(HANDLES, os.path.join(root, "HANDLES.COM"))


def run_dos_faulty(path, fault=None, keys=None, args="", handles=None, drive_d=False, dos=None):
    """path as C:\\SETUP.EXE in C:\\OUT, after CRITDISK.COM with fault's
    arguments, or from HANDLES.COM with that many free handles. With drive_d,
    a fresh folder is D:. keys None reads NUL. The result's folder is OUT;
    the current directories of C: and D: afterwards are in result.cwd."""
    d = tempfile.mkdtemp(prefix="volpar-d-", dir=_work) if drive_d else None

    before = "C:\\CRITDISK.COM %s\n" % fault if fault else ""
    if handles is not None:
        before += "C:\\HANDLES.COM %d " % handles
    after = "cd > C:\\CWD_C.TXT\n" + ("d:\ncd > C:\\CWD_D.TXT\nc:\n" if drive_d else "")
    r = run_dos(path, keys=keys, args=args + (" < NUL" if keys is None else ""), prepare=copy_helpers,
                before=before, after=after, extra_mounts=[("d", d)] if d else (), dos=dos)
    root = os.path.dirname(r.folder)
    r.cwd = []
    for name in ("CWD_C.TXT", "CWD_D.TXT"):
        p = os.path.join(root, name)
        if os.path.exists(p):
            with open(p) as f:
                r.cwd.append(f.read().strip())
    r.drive_d = d
    return r


class Dialogue(unittest.TestCase):
    """The same faults on both builds: host first, then DOSBox."""

    # name, fault (drive, kind, calls passed first, failures), keys (None:
    # NUL), the transcript after the archive line, exit code, files made.
    # The write-class calls counted: make-directory, creates, writes.
    ONTO_D = [
        ("write-protected, NUL input", "D W 0 0", None,
         " Auto-creating directories for {dest}\n Creating directory: {dest} "
         + WRITE_PROTECTED + "A" + ABORTED % 2, 2, {}),
        ("typed R, a wrong key, then A", "D W 0 0", b"R\r\nx\r\nA\r\n",
         " Auto-creating directories for {dest}\n Creating directory: {dest} "
         + WRITE_PROTECTED + "R" + WRITE_PROTECTED + "x\nRetry or Abort\a" + PROMPT + "A"
         + ABORTED % 2, 2, {}),
        ("Esc aborts inside a file", "D W 2 0", b"\x1b\r\n",
         " Auto-creating directories for {dest}\n Creating directory: {dest} OK\n"
         " Extracting a.txt " + WRITE_PROTECTED + "\x1b" + ABORTED % 2, 2, {"a.txt": b""}),
        # The fifth call, big.bin's second write, fails once: Enter retries
        # it and the file is whole.
        ("Retry once the disk works again", "D W 5 1", b"\r\n",
         " Auto-creating directories for {dest}\n Creating directory: {dest} OK\n"
         " Extracting a.txt OK   \n Extracting big.bin " + WRITE_PROTECTED + "\r" + "OK   \n"
         " Extracting c.txt OK   \n", 0, FILES),
    ]

    def expected(self, text, dest):
        return text.replace("{dest}", dest)

    def test_host(self):
        for name, fault, keys, text, code, files in self.ONTO_D:
            with self.subTest(name):
                r = run_faulty_host(three_files(), fault, keys=keys, args=("dest",))
                self.assertEqual(transcript(r), self.expected(text, "dest"))
                self.assertEqual(r.code, code)
                self.assertEqual(tree(os.path.join(r.folder, "dest")), files)

    def test_dos(self):
        require_dosbox(self)
        if HOST_ONLY:
            self.skipTest("host-only build")
        path = three_files()
        runs = parallel_map(lambda case: run_dos_faulty(path, case[1], keys=case[2],
                                                        args="D:\\DEST", drive_d=True), self.ONTO_D)
        for (name, fault, keys, text, code, files), r in zip(self.ONTO_D, runs):
            with self.subTest(name):
                self.assertEqual(transcript(r), self.expected(text, "D:\\DEST"))
                self.assertEqual(r.code, code)
                self.assertEqual(tree(os.path.join(r.drive_d, "DEST")), files)
                # The drive and the folders as before the run.
                self.assertEqual(r.cwd, ["C:\\OUT", "D:\\"])


class ReadErrors(unittest.TestCase):
    """A data error in the middle of big.bin's compressed bytes: the reads
    of the program's own file (the DOS program reads 32 KB a call, the host
    build 512 bytes)."""

    NO_RETRY = (" Extracting a.txt OK   \n Extracting big.bin "
                "\nvolpar: error - drive C: data error" + PROMPT + "A"
                + "\nvolpar: error - can't read own executable\n" + ABORTED % 2)
    RETRIED = (" Extracting a.txt OK   \n Extracting big.bin "
               "\nvolpar: error - drive C: data error" + PROMPT + "r"
               "OK   \n Extracting c.txt OK   \n")

    def check(self, r, text, code, files):
        self.assertEqual(transcript(r), text)
        self.assertEqual(r.code, code)
        got = tree(r.folder)
        self.assertEqual(sorted(got), sorted(files))
        for name, data in files.items():
            if data is not None:
                self.assertEqual(got[name], data, name)

    def test_host(self):
        r = run_faulty_host(three_files(), "C R 64 0")
        self.check(r, self.NO_RETRY, 2, {"a.txt": FILES["a.txt"], "big.bin": None})
        r = run_faulty_host(three_files(), "C R 64 1", keys=b"r")
        self.check(r, self.RETRIED, 0, FILES)
        # A read that fails without a critical error is no end of file either.
        r = run_faulty_host(three_files(), "C R 64 0 %d" % (256 + 5))
        self.assertEqual(transcript(r), " Extracting a.txt OK   \n Extracting big.bin "
                         "\nvolpar: error - can't read own executable\n" + ABORTED % 2)
        self.assertEqual(r.code, 2)

    def test_dos(self):
        require_dosbox(self)
        if HOST_ONLY:
            self.skipTest("host-only build")
        path = three_files()
        aborted, retried = parallel_map(
            # DOSBox only: in DOSBox-X the console's text of the prompt
            # that CRITDISK's read error raises lost its last characters
            # and the typed answer ("[RA] r" came as "[R"), a loss of the
            # console capture not yet explained.
            lambda args: run_dos_faulty(path, args[0], keys=args[1], dos="dosbox"),
            [("C R 2 0", None), ("C R 2 1", b"r")])
        self.check(aborted, self.NO_RETRY, 2, {"a.txt": FILES["a.txt"], "big.bin": None})
        self.check(retried, self.RETRIED, 0, FILES)


class Kinds(unittest.TestCase):
    """The name of each kind of critical error (the host build's hook gives
    any code; CRITDISK.COM gives 0 and 4), and a sharing violation."""

    KINDS = [(0, "write-protected"), (2, "not ready"), (4, "data error"), (6, "seek error"),
             (8, "sector not found"), (10, "write fault"), (11, "read fault"),
             (12, "general failure"), (15, "disk change invalid"), (7, "disk error 7"),
             (1, "disk error 1"), (256 + 32, "sharing violation")]

    def test_host(self):
        path = sfx("one.exe", [("a.txt", b"one\n")])
        for code, name in self.KINDS:
            with self.subTest(name):
                r = run_faulty_host(path, "a W 0 1 %d" % code, keys=b"\n")
                self.assertEqual(transcript(r), " Extracting a.txt \nvolpar: error - drive A: "
                                 + name + PROMPT + "\nOK   \n")
                self.assertEqual(r.code, 0)
                self.assertEqual(tree(r.folder), {"a.txt": b"one\n"})


class FileHandles(unittest.TestCase):
    """No free handle for an output file (one left, which the program's own
    file takes), and none for the program's own file."""

    CREATE = " Extracting a.txt " + TOO_MANY + ABORTED % 2

    def test_host(self):
        r = run_faulty_host(three_files(), None, free_handles=1)
        self.assertEqual(transcript(r), self.CREATE)
        self.assertEqual((r.code, tree(r.folder)), (2, {}))
        r = run_faulty_host(three_files(), None, free_handles=0)
        self.assertEqual(after_banner(r.text), "\nvolpar: error - can't open own executable %s\n%s"
                         % (os.path.abspath(three_files()), TOO_MANY))
        self.assertEqual((r.code, tree(r.folder)), (255, {}))

    def test_dos(self):
        require_dosbox(self)
        if HOST_ONLY:
            self.skipTest("host-only build")
        path = three_files()
        one, none = parallel_map(lambda n: run_dos_faulty(path, handles=n), [1, 0])
        self.assertEqual(transcript(one), self.CREATE)
        self.assertEqual((one.code, tree(one.folder)), (2, {}))
        self.assertEqual(after_banner(none.text),
                         "\nvolpar: error - can't open own executable C:\\SETUP.EXE\n" + TOO_MANY)
        self.assertEqual((none.code, tree(none.folder)), (255, {}))


class Typed(unittest.TestCase):
    """The dialogue at DOSBox's keyboard: R typed once the prompt shows, then
    A while the drive still fails, or R once it works again; the screen as
    the host build's transcript of the same keys draws it. The fourth
    write-class call (big.bin's first write) fails."""

    CASES = [("R, then A", "C W 3 0", "ra", 2, {"a.txt": FILES["a.txt"], "big.bin": b""}),
             ("R once the disk works", "C W 3 1", "r", 0, FILES)]

    def test_keys(self):
        require_console(self)
        path = three_files()

        def typed(case):
            console = Console(path, prepare=copy_helpers, lines="C:\\CRITDISK.COM %s\n" % case[1])
            try:
                console.answer("[RA] R", case[2])
                code, screen = console.finish()
            finally:
                console.close()
            return code, screen, tree(console.out)

        runs = parallel_map(typed, self.CASES)
        for (name, fault, keys, code, files), (got_code, screen, got_files) in zip(self.CASES, runs):
            with self.subTest(name):
                host = run_faulty_host(path, fault, keys=keys.encode())
                self.assertEqual(host.code, code, host.text)
                self.assertEqual(tree(host.folder), files)
                self.assertEqual((got_code, got_files), (code, files), "\n".join(screen))
                self.assertEqual(screen, screen_of(host.text))


if __name__ == "__main__":
    main()
