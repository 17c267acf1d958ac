"""Faults met in the middle of a run: the disk fills up inside a large file
(host and DOSBox), an existing file to overwrite is read-only, directories
cannot be made (a file in the way, a parent that takes no new entry), and
SIGINT arrives while a large file is written (host). Each gives its messages
and exit code; the files finished before it stay whole and stamped, the one
being written keeps a start of its data and no stamp, nothing after it is
made."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from volpar_harness import (HOST, Result, after_banner, main, make_sfx, read_tree, require_dosbox,
                            run_dos, run_host)
from test_hostile import archive, gzip_payload, member

MTIME = 992606400  # the entries' time: 2001-06-15 12:00:00 UTC
STAMPED = MTIME & ~1  # that time as the host build stamps it, in any zone
ABORTED = "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found %d errors\n"
DISK_FULL = "\nvolpar: error - can't write file, disk full?"
NO_DIRECTORY = "\nvolpar: error - unable to create directory\n"
DUPLICATE = "\nvolpar: warning - duplicate directory name\n"
ARCHIVE_LINE = "Archive h.tar created 15-06-2001 08:00 on UNIX platform\n"

_work = tempfile.mkdtemp(prefix="volpar-faults-")
_count = [0]


def sfx(tar):
    _count[0] += 1
    return make_sfx(gzip_payload(tar), os.path.join(_work, "f%d.exe" % _count[0]))


def text_lines(size):
    """Text that compresses well but not to nothing."""
    out = b"".join(b"line %08d of the large file, %s\n" % (i, b"abcdefgh"[:i % 9]) for i in range(size // 30 + 1))
    return out[:size]


def transcript(r):
    rest = after_banner(r.text)
    assert rest.startswith(ARCHIVE_LINE), rest[:200]
    return rest[len(ARCHIVE_LINE):]


def tree(r, dos=False):
    return read_tree(r.folder, upper=dos)


EARLIER = {"a.txt": b"first file\n", "sub/": None, "sub/b.txt": b"second file\n" * 50}
EARLIER_LINES = (" Extracting a.txt OK   \n Creating directory: sub OK   \n"
                 " Extracting sub/b.txt OK   \n Extracting big.bin ")


def large_archive(big):
    return archive(member("a.txt", EARLIER["a.txt"]), member("sub/", type=b"5"),
                   member("sub/b.txt", EARLIER["sub/b.txt"]), member("big.bin", big),
                   member("after.txt", b"after"))


def mounted_tmpfs(test, size):
    """A fresh tmpfs of size (mount's form, "1m"), unmounted at the end of
    the test; needs root."""
    if os.geteuid() != 0:
        test.skipTest("a small file system needs root to mount a tmpfs")
    folder = tempfile.mkdtemp(prefix="volpar-full-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder], check=True)
    test.addCleanup(subprocess.run, ["umount", folder], check=True)
    return folder


class DiskFull(unittest.TestCase):
    """A 1 MB file system and a 3 MB file after three smaller entries."""

    BIG = text_lines(3000000)

    def check(self, r, dos):
        self.assertEqual(transcript(r), EARLIER_LINES + DISK_FULL + ABORTED % 2)
        self.assertEqual(r.code, 2)
        files = tree(r, dos)
        name = (lambda n: n.upper()) if dos else (lambda n: n)
        for n, data in EARLIER.items():
            self.assertEqual(files.pop(name(n)), data, n)
        big = files.pop(name("big.bin"))
        self.assertEqual(files, {})  # nothing after big.bin
        self.assertGreater(len(big), 500000)
        self.assertLess(len(big), 1 << 20)
        self.assertEqual(big, self.BIG[:len(big)])
        return big

    def test_host(self):
        folder = mounted_tmpfs(self, "1m")
        r = run_host(sfx(large_archive(self.BIG)), cwd=folder)
        self.check(r, dos=False)
        for n in ("a.txt", "sub/b.txt"):
            self.assertEqual(os.stat(os.path.join(folder, n)).st_mtime, STAMPED, n)
        self.assertGreater(os.stat(os.path.join(folder, "big.bin")).st_mtime, time.time() - 3600)

    def test_dos(self):
        require_dosbox(self)
        folder = mounted_tmpfs(self, "1m")
        # The program runs from C: with its output there; D: is the small one.
        # DOSBox only: the full drive is a small host tmpfs mounted in
        # DOSBox; DOSBox-X's drives live in the emulator's own memory.
        self.check(run_dos(sfx(large_archive(self.BIG)), keys=b"", workdir=("d", folder), dos="dosbox"),
                   dos=True)


def immutable(*paths, on=True):
    subprocess.run(["chattr", "+i" if on else "-i"] + list(paths), check=True, capture_output=True)


class Protected(unittest.TestCase):
    """A read-only file to overwrite, and a directory that takes no new
    entry. As root, permissions stop nothing, so both are made immutable
    (chattr +i); otherwise the file is made read-only and the directory
    unwritable."""

    TAR = archive(member("a.txt", b"A"), member("f.txt", b"new f"), member("g.txt", b"new g"),
                  member("locked/new/", type=b"5"), member("locked/f.txt", b"x"), member("z.txt", b"Z"))
    OVERWRITE = (" Extracting a.txt OK   \n Extracting f.txt \nvolpar: file f.txt exists - overwrite"
                 " [YNASRQ] Y\by\n Overwritig f.txt \nvolpar: error - can't create file, skipping f.txt"
                 " OK   \n Extracting g.txt OK   \n Creating directory: locked/new ")
    AFTER = " \nvolpar: error - can't create file, skipping locked/f.txt OK   \n Extracting z.txt OK   \n"
    WANT = {
        "host": OVERWRITE + NO_DIRECTORY + "OK   \n Extracting locked/f.txt" + AFTER,
        # DOSBox reports a directory or file that cannot be made as not
        # found, so the missing directories are tried first.
        "dos": OVERWRITE + "- missing directory!\n Auto-creating directories for locked/new\n Creating"
        " directory: locked " + DUPLICATE + "OK\n Directories created, extracting locked/new " + NO_DIRECTORY +
        "OK   \n Extracting locked/f.txt - missing directory!\n Auto-creating directories for"
        " locked/f.txt\n Creating directory: locked " + DUPLICATE + "OK\n Directories created, extracting"
        " locked/f.txt" + AFTER,
    }

    def protect(self, folder, on=True):
        f, locked = os.path.join(folder, "f.txt"), os.path.join(folder, "locked")
        if on:
            with open(f, "wb") as out:
                out.write(b"old f")
            os.mkdir(locked)
        if os.geteuid() == 0:
            immutable(f, locked, on=on)
        else:
            os.chmod(f, 0o444 if on else 0o644)
            os.chmod(locked, 0o555 if on else 0o755)

    def test_protected(self):
        if os.geteuid() == 0:
            probe = tempfile.mkdtemp(prefix="volpar-attr-")
            try:
                immutable(probe)
                immutable(probe, on=False)
            except (OSError, subprocess.CalledProcessError):
                self.skipTest("the file system takes no immutable flag, and root writes anything else")
        path = sfx(self.TAR)
        for build in ("host", "dos"):
            if build == "dos":
                require_dosbox(self)
            with self.subTest(build=build):
                if build == "host":
                    folder = tempfile.mkdtemp(prefix="volpar-host-")
                    self.protect(folder)
                    try:
                        r = run_host(path, keys=b"y", cwd=folder)
                    finally:
                        self.protect(folder, on=False)
                else:
                    # DOSBox only: the protection is the host's (chattr,
                    # modes), which DOSBox-X's in-memory drive does not carry.
                    r = run_dos(path, keys=b"y", prepare=self.protect, dos="dosbox")
                    self.protect(r.folder, on=False)
                self.assertEqual(transcript(r), self.WANT[build])
                self.assertEqual(r.code, 1)
                dos = build == "dos"
                want = {"a.txt": b"A", "f.txt": b"old f", "g.txt": b"new g", "z.txt": b"Z", "locked/": None}
                self.assertEqual(tree(r, dos), {(k.upper() if dos else k): v for k, v in want.items()})


class FileInTheWay(unittest.TestCase):
    """A file entry, then a directory entry and a file below its name: the
    directory cannot be made, its parent is tried as a missing one, the
    file below fails in its turn, and the run goes on. The host takes the
    existing name as the directory that exists (as DOS does); DOSBox fails
    it with another error."""

    TAR = archive(member("a.txt", b"A"), member("blocker", b"a file"), member("blocker/sub/", type=b"5"),
                  member("blocker/x.txt", b"x"), member("z.txt", b"Z"))

    @staticmethod
    def want(middle):
        return (" Extracting a.txt OK   \n Extracting blocker OK   \n Creating directory: blocker/sub"
                " - missing directory!\n Auto-creating directories for blocker/sub\n Creating directory:"
                " blocker " + middle + "OK\n Directories created, extracting blocker/sub " + NO_DIRECTORY +
                "OK   \n Extracting blocker/x.txt - missing directory!\n"
                " Auto-creating directories for blocker/x.txt\n Creating directory: blocker " + middle +
                "OK\n Directories created, extracting blocker/x.txt \nvolpar: error - can't create file,"
                " skipping blocker/x.txt OK   \n Extracting z.txt OK   \n")

    def test_file_in_the_way(self):
        path = sfx(self.TAR)
        for build in ("host", "dos"):
            if build == "dos":
                require_dosbox(self)
            with self.subTest(build=build):
                r = run_host(path) if build == "host" else run_dos(path, keys=b"")
                self.assertEqual(transcript(r), self.want(NO_DIRECTORY))
                self.assertEqual(r.code, 1)
                want = {"a.txt": b"A", "blocker": b"a file", "z.txt": b"Z"}
                self.assertEqual(tree(r, build == "dos"),
                                 {(k.upper() if build == "dos" else k): v for k, v in want.items()})


class Interrupt(unittest.TestCase):
    """SIGINT while a 50 MB file is written. The run is stopped as soon as
    the file has data, so that the signal surely comes in its middle."""

    def test_sigint_inside_a_large_file(self):
        big = text_lines(50 * 1000 * 1000)
        path = sfx(large_archive(big))
        folder = tempfile.mkdtemp(prefix="volpar-host-")
        self.addCleanup(shutil.rmtree, folder, True)
        target = os.path.join(folder, "big.bin")
        p = subprocess.Popen([path], executable=HOST, cwd=folder, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            deadline = time.time() + 60
            while time.time() < deadline and p.poll() is None:
                if os.path.exists(target) and os.path.getsize(target) > 0:
                    break
                time.sleep(0.0005)
            p.send_signal(signal.SIGSTOP)
            size = os.path.getsize(target)
            self.assertLess(size, len(big), "the run ended before the signal")
            p.send_signal(signal.SIGINT)
            p.send_signal(signal.SIGCONT)
            out, err = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
                p.communicate()
        r = Result(out, p.returncode, folder, err)
        self.assertEqual(transcript(r), EARLIER_LINES + ABORTED % 1)
        self.assertEqual(r.code, 2)
        files = tree(r)
        for n, data in EARLIER.items():
            self.assertEqual(files.pop(n), data, n)
        part = files.pop("big.bin")
        self.assertEqual(files, {})
        self.assertGreaterEqual(len(part), size)
        self.assertLess(len(part), len(big))
        self.assertEqual(part, big[:len(part)])
        for n in ("a.txt", "sub/b.txt"):
            self.assertEqual(os.stat(os.path.join(folder, n)).st_mtime, STAMPED, n)
        self.assertGreater(os.stat(target).st_mtime, time.time() - 3600)


if __name__ == "__main__":
    main()
