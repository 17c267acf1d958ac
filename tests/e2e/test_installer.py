"""Installers, in both builds: an SFX made by volpar-pack with --run, --dest
and --message (or a tar with its own global header). The command runs
after a clean extraction, in the folder extracted to, and its exit code
becomes the SFX's; /E, damage and a value too long keep it from running;
the message asks whether to go on before anything is written; the stored
folder is made and entered unless the command line names one; /L shows
the settings; GNU tar and bsdtar read the payload as a plain archive.

On DOS the command goes through COMSPEC (COMMAND.COM /C). DOSBox's own
shell ends a "/C" run with exit code 0 whatever ran; RETCODE.COM
(tests/dos/retcode.S) makes it end with the code of the last program run,
as MS-DOS's COMMAND.COM does. The batch file's last program is EXIT7.COM,
five bytes that end with exit code 7."""

import gzip
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from test_tar_dialogue import builds, files_below
from volpar_harness import BUILD, after_banner, main, require_dosbox, run_dos, run_host

PACK = os.path.join(BUILD, "volpar-pack")
MTIME = "992606400"  # 2001-06-15 12:00:00 UTC
ARCHIVE_LINE = "Archive src.tar created 15-06-2001 08:00 on UNIX platform\n"
# mov ax, 4C07h; int 21h
EXIT7 = b"\xB8\x07\x4C\xCD\x21"

# What each build's command checks and writes: every file there, then the
# folder it runs in into RAN.TXT; it leaves that folder and ends with 7.
INSTALL_BAT = ("@echo off\r\nif not exist A.TXT goto missing\r\nif not exist SUB\\B.TXT goto missing\r\n"
               "cd > RAN.TXT\r\ncd \\\r\nC:\\EXIT7.COM\r\ngoto end\r\n:missing\r\necho missing > RAN.TXT\r\n"
               ":end\r\n")
INSTALL_SH = ("test -f a.txt && test -f sub/b.txt || { echo missing > ran.txt; exit 1; }\n"
              "pwd > ran.txt\ncd /\nexit 7\n")
SOURCE = {"a.txt": b"A", "sub/b.txt": b"B", "INSTALL.BAT": INSTALL_BAT.encode(), "install.sh": INSTALL_SH.encode()}
MESSAGE = b"Read me first.\r\nThen press Y.\n"
COMMAND = {"host": "sh install.sh", "dos": "INSTALL.BAT"}
FOLDER = {"host": "dest/sub", "dos": "DEST\\SUB"}

_work = tempfile.mkdtemp(prefix="volpar-installer-")


def source_folder():
    folder = os.path.join(_work, "src")
    if not os.path.isdir(folder):
        for name, data in SOURCE.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return folder


def pack(name, *options):
    out = os.path.join(_work, name + ".exe")
    if not os.path.exists(out):
        subprocess.run([PACK, "--mtime", MTIME] + list(options) + [source_folder(), out], check=True,
                       capture_output=True)
    return out


def message_file():
    path = os.path.join(_work, "message.txt")
    with open(path, "wb") as f:
        f.write(MESSAGE)
    return path


def sfx_for(build, run=True, dest=True, message=False):
    options = ([] if not run else ["--run", COMMAND[build]]) + ([] if not dest else ["--dest", FOLDER[build]])
    options += ["--message", message_file()] if message else []
    return pack("%s-%d%d%d" % (build, run, dest, message), *options)


class Run:
    """One run: the output after the archive line, the exit code, the files
    below the run folder, what the command wrote (None when it did not run)
    and, on DOS, the current folder afterwards."""

    def __init__(self, build, sfx, args="", keys=b"", env=None):
        if build == "host":
            r = run_host(sfx, keys=keys, args=args.split(), env=env)
            self.code = r.code
            cwd = None
        else:
            def prepare(out):
                root = os.path.dirname(out)
                with open(os.path.join(root, "EXIT7.COM"), "wb") as f:
                    f.write(EXIT7)
                shutil.copyfile(os.path.join(BUILD, "retcode.com"), os.path.join(root, "RETCODE.COM"))
            # DOSBox's IF ERRORLEVEL ... > F makes F even when false.
            after = "if errorlevel 7 if not errorlevel 8 echo 7 > C:\\EL.TXT\r\ncd > C:\\CWD.TXT\r\n"
            # "< NUL" as the arguments' end: standard input is the NUL device.
            # DOSBox only: the command's own output (a batch file's CD)
            # shows on DOSBox-X's console, which is its transcript, and not
            # in DOSBox's redirected output; DOSBox-X has an interpreter on
            # Z: where these cases have none; its vectors are its own.
            r = run_dos(sfx, keys=None if keys is None else keys, args=args, prepare=prepare, after=after,
                        before="C:\\RETCODE.COM\r\n", dos_env=env, dos="dosbox")
            root = os.path.dirname(r.folder)
            self.code = 7 if read(os.path.join(root, "EL.TXT")).strip() == "7" else r.code
            cwd = read(os.path.join(root, "CWD.TXT")).strip()
        self.cwd = cwd
        self.result = r
        rest = after_banner(r.text)
        assert rest.startswith(ARCHIVE_LINE), rest[:300]
        self.text = rest[len(ARCHIVE_LINE):]
        self.files = {k.replace("\\", "/").lower(): v for k, v in files_below(r.folder, build == "dos").items()}
        self.ran = next((v.decode().strip() for k, v in self.files.items() if k.endswith("ran.txt")), None)


def ran_file(r):
    return next(v for k, v in r.files.items() if k.endswith("ran.txt"))


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def extracted(below):
    return {(below + k).lower(): v for k, v in SOURCE.items()}


def lines(build, names):
    # The entries' lines in the archive's order.
    table = {"INSTALL.BAT": " Extracting INSTALL.BAT OK   \n", "a.txt": " Extracting a.txt OK   \n",
             "install.sh": " Extracting install.sh OK   \n", "sub/": " Creating directory: sub OK   \n",
             "sub/b.txt": " Extracting sub/b.txt OK   \n"}
    return "".join(table[n] for n in names)


ENTRIES = ["INSTALL.BAT", "a.txt", "install.sh", "sub/", "sub/b.txt"]
MADE = {"host": " Auto-creating directories for dest/sub\n Creating directory: dest OK\n"
                " Creating directory: dest/sub OK\n",
        "dos": " Auto-creating directories for DEST\\SUB\n Creating directory: DEST OK\n"
               " Creating directory: DEST\\SUB OK\n"}
PROMPT = "\nvolpar: continue [YN] Y\b"


class Command(unittest.TestCase):
    def test_runs_after_a_clean_extraction(self):
        # The stored folder made with its parents, the command run there, its
        # exit code the SFX's; on DOS the start folder is current again.
        for build in builds(self):
            for args, keys in (("", b""), ("< NUL", None)):
                if build == "host" and keys is None:
                    continue
                with self.subTest(build=build, args=args):
                    r = Run(build, sfx_for(build), args=args, keys=keys)
                    self.assertEqual(r.text, "\nvolpar: extracting to %s\n" % FOLDER[build] + MADE[build] +
                                     lines(build, ENTRIES) + "\nvolpar: running %s\n" % COMMAND[build])
                    self.assertEqual(r.code, 7)
                    self.assertEqual(r.files, dict(extracted("dest/sub/"), **{"dest/sub/ran.txt": ran_file(r)}))
                    if build == "dos":
                        self.assertEqual(r.ran, "C:\\OUT\\DEST\\SUB")
                        self.assertEqual(r.cwd, "C:\\OUT")
                    else:
                        self.assertEqual(r.ran, os.path.join(os.path.realpath(r.result.folder), "dest/sub"))

    def test_runs_in_the_current_folder(self):
        # No folder stored nor given: the command runs where the files went,
        # and on DOS the folder it leaves is current again afterwards.
        for build in builds(self):
            with self.subTest(build=build):
                r = Run(build, sfx_for(build, dest=False))
                self.assertEqual(r.text, lines(build, ENTRIES) + "\nvolpar: running %s\n" % COMMAND[build])
                self.assertEqual(r.code, 7)
                self.assertEqual(r.ran, "C:\\OUT" if build == "dos" else os.path.realpath(r.result.folder))
                if build == "dos":
                    self.assertEqual(r.cwd, "C:\\OUT")

    def test_command_line_folder_wins(self):
        for build in builds(self):
            with self.subTest(build=build):
                r = Run(build, sfx_for(build), args="other")
                self.assertTrue(r.text.startswith(" Auto-creating directories for other\n"), r.text)
                self.assertEqual(r.code, 7)
                self.assertEqual(r.ran, "C:\\OUT\\OTHER" if build == "dos" else
                                 os.path.join(os.path.realpath(r.result.folder), "other"))
                self.assertNotIn("dest/sub/a.txt", r.files)

    def test_not_run(self):
        # /E; a damaged payload (its CRC-32); a value longer than 120 bytes.
        for build in builds(self):
            damaged = os.path.join(_work, build + "-damaged.exe")
            with open(sfx_for(build, dest=False), "rb") as f:
                data = bytearray(f.read())
            data[-8] ^= 1
            with open(damaged, "wb") as f:
                f.write(data)
            too_long = global_header_sfx(build, {"VOLPAR.run": COMMAND[build] + " " * (120 - len(COMMAND[build])) + "x"})
            cases = [
                ("/E", sfx_for(build), "\nvolpar: extracting to %s\n" % FOLDER[build] + MADE[build] +
                 lines(build, ENTRIES), 0),
                ("", damaged, lines(build, ENTRIES) + "\nvolpar: warning - broken file(s), crc32 error!\n"
                 "\nvolpar: warning - %s not run, the archive had errors\n" % COMMAND[build], 1),
                ("", too_long, "\nvolpar: warning - VOLPAR.run too long, ignored\n" +
                 lines(build, ["a.txt"]), 0),
            ]
            for args, sfx, want, code in cases:
                with self.subTest(build=build, sfx=os.path.basename(sfx), args=args):
                    r = Run(build, sfx, args=args)
                    self.assertEqual(r.text, want)
                    self.assertEqual(r.code, code)
                    self.assertIsNone(r.ran)

    def test_dos_interpreter_missing(self):
        require_dosbox(self)
        r = Run("dos", sfx_for("dos", dest=False), env={"COMSPEC": "C:\\NONE\\COMMAND.COM"})
        self.assertEqual(r.text, lines("dos", ENTRIES) + "\nvolpar: running INSTALL.BAT\n"
                         "\nvolpar: error - can't run INSTALL.BAT\n")
        self.assertEqual(r.code, 1)
        self.assertIsNone(r.ran)

    def test_dos_memory_given_back(self):
        # While the command runs, DOS has all but the program's image, bss
        # and small stack (about 28 KB) and the shell's own: within 40 KB of
        # what it has once the program has ended (its blocks outside the
        # segment, 74 KB, and the segment's free part given back).
        require_dosbox(self)
        sfx = pack("dos-mem", "--run", "mem > C:\\MEM.TXT")
        r = run_dos(sfx, after="mem > C:\\AFTER.TXT\r\n", dos="dosbox")  # DOSBox's MEM output
        root = os.path.dirname(r.folder)
        free = [int(read(os.path.join(root, name)).split("Kb free conventional")[0].split()[-1])
                for name in ("MEM.TXT", "AFTER.TXT")]
        self.assertGreaterEqual(free[0], free[1] - 40, free)

    def test_dos_handlers_of_the_parent(self):
        # While the command runs, Ctrl-Break and critical errors go to the
        # handlers there were before the SFX (those DOS keeps in its PSP),
        # not to the SFX's own, whose stack the command's programs do not
        # run on. VEC.COM writes the INT 23h and 24h vectors to standard
        # output: mov ax, 3523h / 3524h; int 21h; kept at 140h; written by
        # AH=40h; mov ax, 4C00h; int 21h.
        require_dosbox(self)
        vec = (b"\xB8\x23\x35\xCD\x21\x89\x1E\x40\x01\x8C\x06\x42\x01"
               b"\xB8\x24\x35\xCD\x21\x89\x1E\x44\x01\x8C\x06\x46\x01"
               b"\xB4\x40\xBB\x01\x00\xB9\x08\x00\xBA\x40\x01\xCD\x21\xB8\x00\x4C\xCD\x21")

        def prepare(out):
            with open(os.path.join(os.path.dirname(out), "VEC.COM"), "wb") as f:
                f.write(vec)

        sfx = pack("dos-vec", "--run", "C:\\VEC.COM > C:\\DURING.TXT")
        # DOSBox only: the vectors written are each DOS's own, and VEC.COM's
        # output redirected to a file is what traps DOSBox-X's engine.
        r = run_dos(sfx, prepare=prepare, before="C:\\VEC.COM > C:\\BEFORE.TXT\r\n", dos="dosbox")
        root = os.path.dirname(r.folder)
        with open(os.path.join(root, "BEFORE.TXT"), "rb") as f:
            before = f.read()
        with open(os.path.join(root, "DURING.TXT"), "rb") as f:
            during = f.read()
        self.assertEqual(len(before), 8)
        self.assertEqual(during, before)

    def test_gnu_tar_global_header(self):
        # GNU tar writes "keyword=value" options into a global header first.
        for build in builds(self):
            with self.subTest(build=build):
                tar = os.path.join(_work, build + "-gnu.tar")
                subprocess.run(["tar", "--format=pax", "--sort=name", "--mtime=@" + MTIME,
                                "--pax-option=VOLPAR.run=" + COMMAND[build], "-cf", tar, "-C", source_folder(),
                                "a.txt", "sub", "INSTALL.BAT", "install.sh"], check=True)
                r = Run(build, sfx_of_tar(tar, build + "-gnu.exe"))
                self.assertTrue(r.text.endswith("\nvolpar: running %s\n" % COMMAND[build]), r.text)
                self.assertEqual(r.code, 7)
                self.assertIsNotNone(r.ran)


def sfx_of_tar(tar, name):
    with open(tar, "rb") as f:
        data = f.read()
    # The gzip header names src.tar and has the fixed date, as the packer's.
    out = io.BytesIO()
    with gzip.GzipFile("src.tar", "wb", 9, out, mtime=int(MTIME)) as g:
        g.write(data)
    member = bytearray(out.getvalue())
    member[9] = 3  # made on Unix
    with open(os.path.join(BUILD, "volpar.exe"), "rb") as f:
        stub = f.read()
    path = os.path.join(_work, name)
    with open(path, "wb") as f:
        f.write(stub + member)
    return path


def global_header_sfx(build, headers):
    """Python's tarfile with a global header of its own (the pax headers of
    the archive) and one file."""
    tar = os.path.join(_work, build + "-python.tar")
    with tarfile.open(tar, "w", format=tarfile.PAX_FORMAT, pax_headers=headers) as t:
        info = tarfile.TarInfo("a.txt")
        info.size = 1
        info.mtime = int(MTIME)
        t.addfile(info, io.BytesIO(b"A"))
    return sfx_of_tar(tar, build + "-python.exe")


class Message(unittest.TestCase):
    def test_question(self):
        # keys, what follows the question, exit code, extracted. The end of
        # input (an empty answer file, NUL) is Yes, echoed as typed.
        shown = MESSAGE.decode().replace("\r\n", "\n")
        nothing = "\nvolpar: nothing extracted\n"
        for build in builds(self):
            sfx = sfx_for(build, run=False, dest=False, message=True)
            cases = [("y", b"y", "y\n" + lines(build, ENTRIES), 0, True),
                     ("Enter", b"\r\n", "\r\n" + lines(build, ENTRIES), 0, True),
                     ("n", b"n", "n" + nothing, 2, False),
                     ("Esc", b"\x1b", "\x1b" + nothing, 2, False),
                     ("other key, then q", b"xq", "x\nYes or No\a" + PROMPT + "q" + nothing, 2, False),
                     ("end of input", b"", "y\n" + lines(build, ENTRIES), 0, True)]
            if build == "dos":
                cases.append(("NUL", None, "y\n" + lines(build, ENTRIES), 0, True))
            for title, keys, want, code, made in cases:
                with self.subTest(build=build, keys=title):
                    r = Run(build, sfx, keys=keys, args="< NUL" if keys is None else "")
                    self.assertEqual(r.text, shown + PROMPT + want)
                    self.assertEqual(r.code, code)
                    self.assertEqual(r.files, extracted("") if made else {})


class Listing(unittest.TestCase):
    def test_list_shows_the_settings(self):
        # /L (and volpar-pack --list) shows the folder, the command and the
        # message, asks nothing, makes nothing; /T shows none of them.
        listing = "".join(" %10d 15-06-2001 08:00 %s OK   \n" % (len(SOURCE.get(n, b"")), n) for n in ENTRIES)
        for build in builds(self):
            sfx = sfx_for(build, message=True)
            head = (" extracts to: %s\n runs after extraction: %s\n" % (FOLDER[build], COMMAND[build]) +
                    MESSAGE.decode().replace("\r\n", "\n"))
            with self.subTest(build=build, mode="/L"):
                r = Run(build, sfx, args="/L")
                self.assertEqual(r.text, head + listing)
                self.assertEqual((r.code, r.files), (0, {}))
            with self.subTest(build=build, mode="/T"):
                r = Run(build, sfx, args="/T")
                self.assertTrue(r.text.startswith(" Testing INSTALL.BAT OK"), r.text)
                self.assertEqual((r.code, r.files), (0, {}))
            if build == "host":
                p = subprocess.run([PACK, "--list", sfx], capture_output=True)
                self.assertEqual(p.stdout.decode(), ARCHIVE_LINE + head + listing)
                self.assertEqual(p.returncode, 0)


class OtherTars(unittest.TestCase):
    def test_gnu_tar_and_bsdtar_read_the_payload(self):
        # Listed and extracted with exit 0, the global header making no file.
        sfx = sfx_for("host", message=True)
        with open(sfx, "rb") as f:
            data = f.read()
        with open(os.path.join(BUILD, "volpar.exe"), "rb") as f:
            payload = data[len(f.read()):]
        tar = subprocess.run(["gzip", "-dc"], input=payload, capture_output=True, check=True).stdout
        for tool in ("tar", "bsdtar"):
            with self.subTest(tool=tool):
                if shutil.which(tool) is None:
                    self.skipTest(tool + " is not installed")
                listed = subprocess.run([tool, "-tf", "-"], input=tar, capture_output=True)
                self.assertEqual(listed.returncode, 0, listed.stderr)
                self.assertEqual(listed.stdout.decode().split(), ENTRIES)
                out = tempfile.mkdtemp(prefix="volpar-tar-")
                unpacked = subprocess.run([tool, "-xf", "-", "-C", out], input=tar, capture_output=True)
                self.assertEqual(unpacked.returncode, 0, unpacked.stderr)
                self.assertEqual(files_below(out, False), SOURCE)


class Packer(unittest.TestCase):
    def test_refused_values(self):
        long_message = os.path.join(_work, "long.txt")
        with open(long_message, "wb") as f:
            f.write(b"x" * 4097)
        for options in (["--run", "x" * 121], ["--run", ""], ["--run", "a\nb"], ["--dest", "d" * 65],
                        ["--message", long_message], ["--message", os.path.join(_work, "missing.txt")]):
            with self.subTest(options=[o[:20] for o in options]):
                out = os.path.join(_work, "refused.exe")
                p = subprocess.run([PACK] + options + [source_folder(), out], capture_output=True)
                self.assertEqual(p.returncode, 1)
                self.assertIn(b"volpar-pack: error - ", p.stderr)
                self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    main()
