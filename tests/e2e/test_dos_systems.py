"""The DOS program on the DOS systems people run, where they differ from
DOSBox: each case loads a helper of tests/dos/ that makes DOSBox behave as
MS-DOS does there (each helper's header says what it models and from which
source): a parent that passes an empty environment or none (PARENT.COM), a
DOS that is too old (DOSBox's own `ver set 2 11`), names that installed
drivers own (DEVNAME.COM, with DOSBox's EMS on), make-directory's limit on
the full path (MKDIR66.COM), Ctrl-C with BREAK OFF (CTRLC.COM OFF), keys
typed ahead of a prompt, a prompt with standard output redirected, and a
destination on a drive without a disk (NODISK.COM)."""

import os
import pty
import select
import subprocess
import time
import unittest

from dos_console import CTRL_C, ENTER, Console, require_console
from dos_disks import Session, require_tools, scratch_folder
from test_dos_keyboard import OVERWRITE, files_below
from test_tar_dialogue import archive, member, sfx
from volpar_harness import BUILD, HOST, after_banner, main, require_dosbox, run_host

PARENT = os.path.join(BUILD, "parent.com")
DEVNAME = os.path.join(BUILD, "devname.com")
MKDIR66 = os.path.join(BUILD, "mkdir66.com")
NODISK = os.path.join(BUILD, "nodisk.com")
CTRLC = os.path.join(BUILD, "ctrlc.com")

BANNER_END = "\n\n"
LINE = "Archive t.tar created 15-06-2001 08:00 on UNIX platform\n"  # the archive's
ABORTED = "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found 1 errors\n"


def image(tar):
    with open(sfx(tar), "rb") as f:
        return f.read()


def old_f(folder):
    with open(os.path.join(folder, "f.txt"), "wb") as f:
        f.write(b"old f")


def put_helper(session, path):
    with open(path, "rb") as f:
        session.put(os.path.basename(path).upper(), f.read())


class Environment(unittest.TestCase):
    """The own path follows the first two zero bytes of the environment; no
    environment at all is a clear error."""

    def test_empty_and_no_environment(self):
        require_dosbox(self)
        require_tools(self, PARENT)
        s = Session()
        s.put("SETUP.EXE", image(archive(member("a.txt", b"a"))))
        put_helper(s, PARENT)
        for mode in "EN":
            s.add("mkdir C:\\%s" % mode, "cd C:\\%s" % mode)
            s.run_program("C:\\PARENT.COM %s C:\\SETUP.EXE > C:\\%s.TXT" % (mode, mode), mode)
        s.add("cd C:\\")
        s.run_program("C:\\PARENT.COM E C:\\SETUP.EXE /L > C:\\L.TXT", "L")
        s.run()
        with self.subTest(environment="empty"):
            self.assertEqual(s.code("E"), 0, s.text("E.TXT"))
            self.assertEqual(after_banner(s.text("E.TXT")), LINE + " Extracting a.txt OK   \n")
            self.assertEqual(s.read("E/A.TXT"), b"a")
            self.assertEqual(s.code("L"), 0, s.text("L.TXT"))
            self.assertIn(" a.txt OK   \n", s.text("L.TXT"))
        with self.subTest(environment="none"):
            # The message goes to standard error, which DOSBox cannot redirect:
            # standard output holds the banner alone.
            self.assertEqual(s.code("N"), 255)
            self.assertTrue(s.text("N.TXT").endswith(BANNER_END), s.text("N.TXT"))
            self.assertEqual(after_banner(s.text("N.TXT")), "")
            self.assertEqual(os.listdir(os.path.join(s.root, "N")), [])

    def test_host_without_own_path(self):
        # argv[0] empty: what the DOS program gets without an environment.
        folder = scratch_folder("volpar-noname-")
        p = subprocess.run([""], executable=HOST, cwd=folder, capture_output=True,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 255)
        self.assertEqual(p.stderr, b"\nvolpar: error - can't find own executable\n")
        self.assertEqual(after_banner(p.stdout.decode()), "")
        self.assertEqual(os.listdir(folder), [])


class DosVersion(unittest.TestCase):
    def test_dos_2_is_refused_before_anything(self):
        require_dosbox(self)
        s = Session()
        s.put("SETUP.EXE", image(archive(member("a.txt", b"a"))))
        s.add("mkdir C:\\W", "cd C:\\W", "ver set 2 11")
        s.run_program("C:\\SETUP.EXE > C:\\OUT.TXT", "old")
        s.add("ver set 5 0")
        s.run_program("C:\\SETUP.EXE /L > C:\\LIST.TXT", "new")
        s.run()
        self.assertEqual(s.code("old"), 255)
        self.assertEqual(s.read("OUT.TXT"), b"")  # not even the banner
        self.assertEqual(os.listdir(os.path.join(s.root, "W")), [])
        self.assertEqual(s.code("new"), 0, s.text("LIST.TXT"))


class InstalledDevices(unittest.TestCase):
    def test_names_of_drivers_become_files(self):
        require_dosbox(self)
        require_tools(self, DEVNAME)
        tar = archive(member("emmxxxx0.txt", b"ems"), member("xmsxxxx0.txt", b"xms"),
                      member("sub/XMSXXXX0", b"sub"), member("plain.txt", b"p"))
        s = Session()
        s.put("SETUP.EXE", image(tar))
        s.put("EMPTY.TXT", b"")
        put_helper(s, DEVNAME)
        s.add("C:\\DEVNAME.COM", "mkdir C:\\W", "cd C:\\W")
        s.run_program("C:\\SETUP.EXE < C:\\EMPTY.TXT > C:\\OUT.TXT", "run")
        s.run()
        self.assertEqual(s.code("run"), 0, s.text("OUT.TXT"))
        self.assertEqual(after_banner(s.text("OUT.TXT")), LINE +
                         " Extracting emmxxxx0.txt to _mmxxxx0.txt OK   \n"
                         " Extracting xmsxxxx0.txt to _msxxxx0.txt OK   \n"
                         " Extracting sub/XMSXXXX0 to sub/_MSXXXX0 - missing directory!\n"
                         " Auto-creating directories for sub/_MSXXXX0\n"
                         " Creating directory: sub OK\n"
                         " Directories created, extracting sub/_MSXXXX0 OK   \n"
                         " Extracting plain.txt OK   \n")
        self.assertEqual(files_below(os.path.join(s.root, "W")),
                         {"_mmxxxx0.txt": b"ems", "_msxxxx0.txt": b"xms", "sub/_msxxxx0": b"sub",
                          "plain.txt": b"p"})


    def test_host_device_in_the_folder(self):
        # On the host a device is one that is there: a link to /dev/null.
        folder = scratch_folder("volpar-host-dev-")
        os.symlink("/dev/null", os.path.join(folder, "null.txt"))
        r = run_host(sfx(archive(member("null.txt", b"n"))), cwd=folder)
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(after_banner(r.text), LINE + " Extracting null.txt to _ull.txt OK   \n")
        with open(os.path.join(folder, "_ull.txt"), "rb") as f:
            self.assertEqual(f.read(), b"n")


class MakeDirectoryLimit(unittest.TestCase):
    def test_full_path_over_66_characters(self):
        require_dosbox(self)
        require_tools(self, MKDIR66)
        # C:\W\ and six names of eight: 4 + 6 * 9 = 58 characters; a
        # seventh makes 67.
        names = ["%s" % (c * 8) for c in "abcdefg"]
        deep = "/".join(names)
        tar = archive(member(deep + "/", type=b"5"), member(deep + "/x.txt", b"x"),
                      member("after.txt", b"after"))
        s = Session()
        s.put("SETUP.EXE", image(tar))
        put_helper(s, MKDIR66)
        s.add("C:\\MKDIR66.COM", "mkdir C:\\W", "cd C:\\W")
        s.run_program("C:\\SETUP.EXE > C:\\OUT.TXT", "run")
        s.run()
        failed = "\nvolpar: error - unable to create directory\n"
        made = "".join(" Creating directory: %s OK\n" % "/".join(names[:i]) for i in range(1, 7))
        # The directory is refused whether its parents exist or not (DOS
        # measures the path first), and the run goes on.
        self.maxDiff = None
        self.assertEqual(after_banner(s.text("OUT.TXT")), LINE +
                         " Creating directory: %s %sOK   \n" % (deep, failed) +
                         " Extracting %s/x.txt - missing directory!\n"
                         " Auto-creating directories for %s/x.txt\n" % (deep, deep) + made +
                         " Creating directory: %s %sOK\n" % (deep, failed) +
                         " Directories created, extracting %s/x.txt \nvolpar: error - can't create file,"
                         " skipping %s/x.txt OK   \n" % (deep, deep) +
                         " Extracting after.txt OK   \n")
        self.assertEqual(s.code("run"), 1)
        self.assertEqual(files_below(os.path.join(s.root, "W")), {"after.txt": b"after"})


class ConsoleCalls(unittest.TestCase):
    def test_break_off_with_output_redirected(self):
        # BREAK OFF: DOS sees the Ctrl-C only in a console call, which the
        # program makes once a window; without it the run would go to its
        # end.
        require_console(self)
        require_tools(self, CTRLC)
        path = sfx(archive(member("big.bin", os.urandom(300000)), member("after.txt", b"after")),
                   level=1)
        console = Console(path, before=[(CTRLC, "CTRLC.COM", "OFF")], args="> C:\\OUT.TXT",
                          cycles="fixed 3000", timeout=120)
        try:
            console.type(CTRL_C)
            code, screen = console.finish()
        finally:
            console.close()
        with open(os.path.join(console.root, "OUT.TXT"), "rb") as f:
            out = f.read().replace(b"\r\n", b"\n").decode("latin-1")
        self.assertEqual(code, 2, out)
        self.assertTrue(out.endswith(ABORTED), out)
        self.assertNotIn("after.txt", files_below(console.out))

    def test_keys_typed_ahead_are_dropped(self):
        # An Enter typed while a large file is written does not answer the
        # overwrite prompt that comes after it.
        require_console(self)
        path = sfx(archive(member("big.bin", os.urandom(300000)), member("f.txt", b"new f")), level=1)
        console = Console(path, prepare=old_f,
                          cycles="fixed 3000", timeout=120)
        try:
            console.wait_text(r"Extracting big\.bin", "big.bin begun")
            console.type(ENTER + "y")
            console.answer(OVERWRITE, "n")
            code, screen = console.finish()
        finally:
            console.close()
        self.assertEqual(code, 0, "\n".join(screen))
        self.assertEqual(files_below(console.out)["f.txt"], b"old f")

    def test_prompt_on_screen_with_output_redirected(self):
        path = sfx(archive(member("f.txt", b"new f"), member("g.txt", b"g")))
        require_console(self)
        console = Console(path, prepare=old_f, args="> C:\\OUT.TXT")
        try:
            console.answer(OVERWRITE, "y")
            code, screen = console.finish()
        finally:
            console.close()
        with open(os.path.join(console.root, "OUT.TXT"), "rb") as f:
            out = f.read().replace(b"\r\n", b"\n").decode("latin-1")
        self.assertEqual(code, 0, out)
        # The transcript as ever; the screen shows the question and the answer.
        self.assertEqual(after_banner(out), LINE + " Extracting f.txt \nvolpar: file f.txt exists - overwrite"
                                            " [YNASRQ] Y\by\n Overwritig f.txt OK   \n"
                                            " Extracting g.txt OK   \n")
        self.assertIn("volpar: file f.txt exists - overwrite [YNASRQ] y", screen)
        self.assertEqual(files_below(console.out), {"f.txt": b"new f", "g.txt": b"g"})


    def test_host_terminal_keys_with_output_redirected(self):
        # Keys from a terminal, standard output to a pipe: a key typed before
        # the prompt is dropped, the prompt and the answer show on standard
        # error, the transcript is as ever.
        path = sfx(archive(member("f.txt", b"new f"), member("g.txt", b"g")))
        folder = scratch_folder("volpar-host-tty-")
        old_f(folder)
        master, slave = pty.openpty()
        os.write(master, b"y")
        p = subprocess.Popen([os.path.abspath(path)], executable=HOST, cwd=folder, stdin=slave,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(slave)
        question = b"\nvolpar: file f.txt exists - overwrite [YNASRQ] Y\b"
        err = b""
        deadline = time.monotonic() + 30
        while question not in err and time.monotonic() < deadline:
            ready, _, _ = select.select([p.stderr], [], [], 0.1)
            if ready:
                err += os.read(p.stderr.fileno(), 4096)
        os.write(master, b"n")
        out, rest = p.communicate(timeout=30)
        os.close(master)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(err + rest, question + b"n", out)
        self.assertEqual(after_banner(out.decode()), LINE + " Extracting f.txt " + question.decode()[:-1] +
                         "\x08n\n Skipping f.txt OK   \n Extracting g.txt OK   \n")
        self.assertEqual(files_below(folder), {"f.txt": b"old f", "g.txt": b"g"})


class EmptyDrive(unittest.TestCase):
    def test_destination_on_a_drive_without_a_disk(self):
        # DOS raises the critical error at the program's first look at the
        # drive, its current directory; the program's own question is
        # answered (the end of input: Abort) before anything is made and
        # before the drive is made current: C: stays current.
        require_dosbox(self)
        require_tools(self, NODISK)
        drive_a = scratch_folder("volpar-floppy-")
        s = Session()
        s.put("SETUP.EXE", image(archive(member("a.txt", b"a"))))
        s.put("EMPTY.TXT", b"")
        put_helper(s, NODISK)
        s.mount("a", drive_a, "-t", "floppy")
        s.add("C:\\NODISK.COM A", "cd C:\\")
        s.run_program("C:\\SETUP.EXE A:\\DEST < C:\\EMPTY.TXT > C:\\OUT.TXT", "run")
        s.add("cd > C:\\CD.TXT")
        s.run()
        self.assertEqual(s.code("run"), 2, s.text("OUT.TXT"))
        self.assertEqual(after_banner(s.text("OUT.TXT")), LINE + "\nvolpar: error - drive A: not ready"
                         " [RA] R\bA" + ABORTED.replace("1 errors", "2 errors"))
        self.assertEqual(s.text("CD.TXT").strip(), "C:\\")
        self.assertEqual(os.listdir(drive_a), [])


if __name__ == "__main__":
    main()
