"""The SFX's own command line, in both builds: the usage text, the listing
(/L) and the test (/T) of an intact and of a damaged archive, a destination
folder (made with its parents, the user's directory put back afterwards on
DOS), and the command lines that are refused. Each case checks what was
written (nothing but for a destination) and the exit code."""

import os
import shutil
import struct
import tempfile
import unittest

from dos_console import CTRL_C, Console, require_console
from test_tar_dialogue import (ABORTED, F, PROMPT, archive, builds, directory, exists, files_below,
                               gzip_payload, member, transcript)
from volpar_harness import (BUILD, after_banner, main, make_sfx, require_dosbox, run_dos, run_host)

TAR = archive(directory("docs/"), member("docs/longfilename.txt", b"12345"), member("f.txt", b"f"))
_work = tempfile.mkdtemp(prefix="volpar-options-")
INTACT = make_sfx(gzip_payload(TAR), os.path.join(_work, "intact.exe"))
payload = bytearray(gzip_payload(TAR))
payload[-8] ^= 1  # the stored CRC-32
CRC_ERROR = make_sfx(bytes(payload), os.path.join(_work, "crc.exe"))

USAGE = ("usage: %s [/L | /T] [/E] [/8] [folder]\n"
         " /L lists the archive, /T tests it, /E extracts without running its command,\n"
         " /8 keeps to 8.3 names, /? shows this;\n"
         " folder: where to extract to (in quotes when it holds blanks)\n")
LISTING = ("          0 15-06-2001 08:00 docs/ OK   \n"
           "          5 15-06-2001 08:00 docs/longfilename.txt to docs/longfile.txt OK   \n"
           "          1 15-06-2001 08:00 f.txt OK   \n")
TESTED = " Testing docs/ OK   \n Testing docs/longfilename.txt OK   \n Testing f.txt OK   \n"
CRC_WARNING = "\nvolpar: warning - broken file(s), crc32 error!\n"
INTACT_LINE = "\nvolpar: the archive is intact\n"
DAMAGED_LINE = "\nvolpar: the archive is damaged\n"
EXTRACTED = {"docs/longfile.txt": b"12345", "f.txt": b"f"}
MADE = (" Creating directory: docs OK   \n Extracting docs/longfilename.txt to docs/longfile.txt OK   \n"
        " Extracting f.txt OK   \n")
# Something in the run folder beforehand, to show that nothing else is added.
MARK = {"mark.txt": b"mark"}


def mark(folder):
    with open(os.path.join(folder, "mark.txt"), "wb") as f:
        f.write(b"mark")


def run(build, sfx, args, keys=b"", prepare=mark, after=""):
    if build == "host":
        folder = tempfile.mkdtemp(prefix="volpar-host-")
        prepare(folder)
        return run_host(sfx, keys=keys, cwd=folder, args=args.split())
    return run_dos(sfx, keys=keys, args=args, prepare=prepare, after=after)


def lower_files(r, build):
    return {k.lower().replace("\\", "/"): v for k, v in files_below(r.folder, build == "dos").items()}


def own_name(build, sfx):
    return os.path.abspath(sfx) if build == "host" else "C:\\SETUP.EXE"


class Help(unittest.TestCase):
    def test_usage_asked_for(self):
        for build in builds(self):
            for args in ("/?", "-?", "/h", "/H", "-h", "--help", "--HELP", "/T /?"):
                with self.subTest(build=build, args=args):
                    r = run(build, INTACT, args)
                    self.assertEqual(after_banner(r.text), USAGE % own_name(build, INTACT))
                    self.assertEqual(r.code, 0)
                    self.assertEqual(lower_files(r, build), MARK)

    # A command line refused, and the line that says why before the usage
    # (the option in lower case, as it was compared).
    REFUSED = [("/X", "unknown option /x"), ("-list", "unknown option -list"), ("/", "unknown option /"),
               ("one two", "more than one folder given"), ("/L /T", "unknown option /t"),
               ("/t /T", "unknown option /t"), ("dest /Q", "unknown option /q"),
               ("/? /X", "unknown option /x"), ("a /y b", "unknown option /y"), ("/88", "unknown option /88"),
               ('"one two" three', "more than one folder given")]

    def test_refused(self):
        # The reason and the usage go to standard error (DOSBox cannot
        # redirect it, so there only the exit code and the files are seen;
        # the screen shows it below).
        for build in builds(self):
            for args, reason in self.REFUSED:
                with self.subTest(build=build, args=args):
                    r = run(build, INTACT, args)
                    self.assertEqual(after_banner(r.text), "")
                    self.assertEqual(r.code, 255)
                    self.assertEqual(lower_files(r, build), MARK)
                    if build == "host":
                        self.assertEqual(r.stderr.decode(),
                                         "volpar: error - %s\n" % reason + USAGE % own_name(build, INTACT))

    def test_refused_on_the_dos_screen(self):
        require_console(self)
        for args, reason in self.REFUSED[:4]:
            with self.subTest(args=args):
                console = Console(INTACT, args=args)
                try:
                    code, screen = console.finish()
                finally:
                    console.close()
                text = "\n".join(line.rstrip() for line in screen)
                self.assertEqual(code, 255, text)
                self.assertIn("volpar: error - %s\n" % reason + (USAGE % "C:\\SETUP.EXE").rstrip("\n"), text)


class ListAndTest(unittest.TestCase):
    # args, archive, output after the archive line, exit code. A folder
    # beside /L or /T is not made.
    CASES = [
        ("/L", INTACT, LISTING, 0),
        ("/l", CRC_ERROR, LISTING + CRC_WARNING, 1),
        ("/T", INTACT, TESTED + INTACT_LINE, 0),
        ("-t", CRC_ERROR, TESTED + CRC_WARNING + DAMAGED_LINE, 1),
        ("/L dest", INTACT, LISTING, 0),
        ("dest /T", INTACT, TESTED + INTACT_LINE, 0),
        ("/8 /L", INTACT, LISTING, 0),
    ]

    def test_nothing_written(self):
        for build in builds(self):
            for args, sfx, want, code in self.CASES:
                with self.subTest(build=build, args=args):
                    r = run(build, sfx, args)
                    self.assertEqual(transcript(r), want)
                    self.assertEqual(r.code, code)
                    self.assertEqual(lower_files(r, build), MARK)

    def test_damaged_header_in_test_mode(self):
        # The bad-header prompt comes as in an extraction; at the end of
        # input the search goes on and the archive is damaged.
        tar = archive(member("a.txt", b"A"), member("b.txt", b"B", damage=True), member("c.txt", b"C"))
        sfx = make_sfx(gzip_payload(tar), os.path.join(_work, "bad-header.exe"))
        for build in builds(self):
            with self.subTest(build=build):
                r = run(build, sfx, "/T")
                self.assertEqual(transcript(r), " Testing a.txt OK   \n\nvolpar: warning - possibly invalid"
                                 " tar archive, skip to next block (Y/N/A/Q) A\bA\nvolpar: searching for"
                                 " valid tar header ... Testing c.txt OK   \n" + DAMAGED_LINE)
                self.assertEqual(r.code, 1)
                self.assertEqual(lower_files(r, build), MARK)


class Destination(unittest.TestCase):
    def test_folders(self):
        # args, the folder's lines, where the files land; the DOS run's
        # current directory afterwards is C:\OUT again.
        cases = {
            "host": [
                ("new/sub", " Auto-creating directories for new/sub\n Creating directory: new OK\n"
                 " Creating directory: new/sub OK\n", "new/sub/"),
                ("../up", None, "../up/"),
                ("./", "", ""),
                # Quotes hold blanks in a folder's name, and go.
                ('"new dir/s"ub', " Auto-creating directories for new dir/sub\n Creating directory: new dir OK\n"
                 " Creating directory: new dir/sub OK\n", "new dir/sub/"),
            ],
            "dos": [
                ("NEW\\SUB", " Auto-creating directories for NEW\\SUB\n Creating directory: NEW OK\n"
                 " Creating directory: NEW\\SUB OK\n", "new/sub/"),
                ("C:\\OUT\\ABS/X", " Auto-creating directories for C:\\OUT\\ABS/X\n"
                 " Creating directory: C:\\OUT \nvolpar: warning - duplicate directory name\nOK\n"
                 " Creating directory: C:\\OUT\\ABS OK\n Creating directory: C:\\OUT\\ABS/X OK\n",
                 "abs/x/"),
                ("c:\\out\\", "", ""),
                ('"NEW\\SUB"', " Auto-creating directories for NEW\\SUB\n Creating directory: NEW OK\n"
                 " Creating directory: NEW\\SUB OK\n", "new/sub/"),
                ("MARK.TXT\\", None, None),
            ],
        }
        for build in builds(self):
            for args, lines, below in cases[build]:
                with self.subTest(build=build, args=args):
                    if args == "../up":
                        # Beside the run folder: the run goes one level down.
                        top = tempfile.mkdtemp(prefix="volpar-host-")
                        os.mkdir(os.path.join(top, "run"))
                        r = run_host(INTACT, cwd=os.path.join(top, "run"), args=[args])
                        self.assertEqual(r.code, 0, r.text)
                        self.assertEqual(files_below(os.path.join(top, "up"), False), EXTRACTED)
                        continue
                    r = run(build, INTACT, args, after="cd > C:\\CWD.TXT\r\n")
                    files = lower_files(r, build)
                    if below is None:
                        # A file stands in the way: nothing is extracted.
                        self.assertEqual(transcript(r), " Auto-creating directories for MARK.TXT\\\n"
                                         " Creating directory: MARK.TXT \nvolpar: error - unable to"
                                         " create directory\nOK\n\nvolpar: error - can't enter folder"
                                         " MARK.TXT\\\n")
                        self.assertEqual(r.code, 255)
                        self.assertEqual(files, MARK)
                    else:
                        self.assertEqual(transcript(r), lines + MADE)
                        self.assertEqual(r.code, 0)
                        self.assertEqual(files, dict(MARK, **{below + k: v for k, v in EXTRACTED.items()}))
                    if build == "dos":
                        with open(os.path.join(os.path.dirname(r.folder), "CWD.TXT")) as f:
                            self.assertEqual(f.read().strip(), "C:\\OUT")

    def test_dos_directories_put_back(self):
        # After a Quit and after a run on another drive, the user's drive and
        # directories are the ones before the run: C:\OUT, and D:'s own
        # current directory unchanged.
        require_dosbox(self)
        after = "cd > C:\\CWD.TXT\r\nD:\r\ncd > C:\\DCWD.TXT\r\n"
        sfx = self.sfx_f()
        quit_run = run_dos(sfx, keys=b"q", args="DEST", prepare=self.old_f, after=after,
                           extra_mounts=[("d", tempfile.mkdtemp(prefix="volpar-d-"))])
        self.assertEqual(transcript(quit_run), F + exists("f.txt") + PROMPT + "q" + ABORTED % 1)
        self.assertEqual(quit_run.code, 2)
        drive_d = tempfile.mkdtemp(prefix="volpar-d-")
        other = run_dos(sfx, args="D:\\NEW", after=after, extra_mounts=[("d", drive_d)])
        self.assertEqual(other.code, 0, other.text)
        self.assertEqual(files_below(os.path.join(drive_d, "NEW"), True), {"F.TXT": b"new f"})
        for r in (quit_run, other):
            root = os.path.dirname(r.folder)
            with open(os.path.join(root, "CWD.TXT")) as f:
                self.assertEqual(f.read().strip(), "C:\\OUT")
            with open(os.path.join(root, "DCWD.TXT")) as f:
                self.assertEqual(f.read().strip(), "D:\\")

    def test_dos_ctrl_break_puts_back(self):
        # Ctrl-C at the overwrite prompt (through the helper that makes
        # DOSBox issue INT 23h, see test_dos_break).
        require_console(self)
        console = Console(self.sfx_f(), prepare=self.old_f, args="DEST",
                          before=[(os.path.join(BUILD, "ctrlc.com"), "CTRLC.COM")],
                          after="cd > C:\\CWD.TXT\r\n")
        try:
            console.wait_prompt("[YNASRQ] Y")
            console.type(CTRL_C)
            code, screen = console.finish()
        finally:
            console.close()
        self.assertEqual(code, 2, "\n".join(screen))
        with open(os.path.join(console.root, "CWD.TXT")) as f:
            self.assertEqual(f.read().strip(), "C:\\OUT")
        self.assertEqual(files_below(os.path.join(console.out, "DEST"), True), {"F.TXT": b"old"})

    def test_dos_carry_left_set(self):
        # DOS hands back the caller's carry flag from the calls that report
        # no error: with the helper that makes it always set (tests/dos/
        # carry.S), a destination that exists and one the run makes are
        # still entered, on the drive the run started on.
        require_dosbox(self)

        def prepare(folder):
            mark(folder)
            os.mkdir(os.path.join(folder, "DEST"))
            shutil.copyfile(os.path.join(BUILD, "carry.com"), os.path.join(folder, "CARRY.COM"))

        for args, lines in (("DEST", ""), ("NEW\\SUB", " Auto-creating directories for NEW\\SUB\n"
                                                     " Creating directory: NEW OK\n"
                                                     " Creating directory: NEW\\SUB OK\n")):
            with self.subTest(args=args):
                r = run_dos(INTACT, args=args, prepare=prepare, before="CARRY.COM\ndel CARRY.COM\n")
                self.assertEqual(transcript(r), lines + MADE)
                self.assertEqual(r.code, 0)
                self.assertEqual(lower_files(r, "dos"), dict(MARK, **{
                    args.lower().replace("\\", "/") + "/" + k: v for k, v in EXTRACTED.items()}))

    @staticmethod
    def old_f(folder):
        os.makedirs(os.path.join(folder, "DEST"))
        with open(os.path.join(folder, "DEST", "F.TXT"), "wb") as f:
            f.write(b"old")

    @staticmethod
    def sfx_f():
        return make_sfx(gzip_payload(archive(member("f.txt", b"new f"))), os.path.join(_work, "f.exe"))


if __name__ == "__main__":
    main()
