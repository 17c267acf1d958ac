"""Custom DOSBox sessions and FAT disk images for the DOS end-to-end tests.

A Session is one headless DOSBox run of a batch file written line by line:
a fresh host folder holds the batch file (drive C:, or the letter given),
more drives are folders or FAT images, and each program run leaves its exit
code in a file in that folder. (Labels are compared whole: DOSBox's batch
files are not cut to 8 characters as MS-DOS's are.) Images are made with
mkfs.fat (and sfdisk for a partitioned hard disk), read back with mtools
and checked with fsck.fat -n."""

import atexit
import os
import re
import shutil
import subprocess
import tempfile

from volpar_harness import BUILD, CONF, DOSBOX, ON_CI, count_dos_case

# The resident helper that logs INT 21h AX=5701h calls (tests/dos/stamplog.S).
STAMPLOG = os.path.join(BUILD, "stamplog.com")

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
MARKER = "MARKER.TXT"


_scratch = []


@atexit.register
def _remove_scratch():
    for folder in _scratch:
        shutil.rmtree(folder, ignore_errors=True)


def scratch_folder(prefix):
    """A fresh folder, removed when the test script ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    _scratch.append(folder)
    return folder


def require_tools(test, *tools):
    """Fails (on CI) or skips the test when a host tool is missing."""
    missing = [t for t in tools if shutil.which(t) is None and not os.path.exists(t)]
    if missing:
        if ON_CI:
            test.fail("missing: %s" % ", ".join(missing))
        test.skipTest("missing: %s" % ", ".join(missing))


def require_disk_tools(test):
    require_tools(test, "mkfs.fat", "fsck.fat", "mdir", "mcopy", "sfdisk")


class Session:
    """A batch file for one DOSBox run, with a fresh host folder as drive C:
    (or the drive given), where the batch file and the exit codes lie."""

    def __init__(self, drive="c", prefix="volpar-session-"):
        self.root = scratch_folder(prefix)
        self.drive = drive.upper()
        self.commands = []  # DOSBox -c commands run before the batch
        self.lines = ["@echo off"]
        self.guards = []
        self.programs = 0  # the DOS cases in the batch, for the count

    def put(self, name, data):
        """Writes a file into the session's folder (name relative to its
        root, "/" between folders)."""
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def mount(self, letter, folder, *options):
        self.commands.append(" ".join(("mount", letter, folder) + options))

    def imgmount(self, letter, image):
        """Mounts an Image; the batch stops at this point, and run() fails,
        when its marker file is not seen there (a failed imgmount only prints
        its error)."""
        kind = "-t floppy" if image.floppy else "-t hdd -fs fat"
        self.commands.append("imgmount %s %s %s" % (letter, image.path, kind))
        self.guard(letter)

    def guard(self, letter):
        # A redirection on an "if" line creates its file whatever the
        # condition: the message is written after a jump instead.
        self.guards.append(letter.upper())
        self.lines.append("if not exist %s:\\%s goto volpar_nomount_%s" % (letter, MARKER, letter))

    def add(self, *lines):
        self.lines += lines

    def run_program(self, command, name):
        """Adds a line that runs command, then keeps its exit code (0, 1, 2
        or 255; 3 to 254 read as 2) in the session's folder for code(name)."""
        name = name.upper()
        self.programs += 1
        rc = "%s:\\%s.RC" % (self.drive, name)
        label = "volpar_%s" % name
        self.lines.append(command)
        for level in ("255", "2", "1"):
            self.lines.append("if errorlevel %s goto %s_%s" % (level, label, level))
        self.lines += ["echo 0 > %s" % rc, "goto %s_done" % label]
        for level in ("255", "2", "1"):
            self.lines += [":%s_%s" % (label, level), "echo %s > %s" % (level, rc),
                           "goto %s_done" % label]
        self.lines.append(":%s_done" % label)

    def run(self, timeout=120, cycles="max"):
        """Runs the batch in DOSBox, headless."""
        self.lines.append("goto volpar_end")
        for letter in self.guards:
            self.lines += [":volpar_nomount_%s" % letter,
                           "echo %s > %s:\\NOMOUNT.TXT" % (letter, self.drive), "goto volpar_end"]
        self.lines.append(":volpar_end")
        with open(os.path.join(self.root, "RUN.BAT"), "w", newline="\r\n") as f:
            f.write("\n".join(self.lines) + "\n")
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        conf = os.path.join(home, "dosbox.conf")
        with open(conf, "w") as f:
            f.write(CONF.format(cycles=cycles))
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
        cmd = ["timeout", "-k", "5", str(timeout), DOSBOX, "-conf", conf,
               "-c", "mount %s %s" % (self.drive, self.root)]
        for c in self.commands:
            cmd += ["-c", c]
        cmd += ["-c", self.drive + ":", "-c", "call RUN.BAT", "-c", "exit"]
        p = subprocess.run(cmd, env=env, capture_output=True, stdin=subprocess.DEVNULL)
        if p.returncode in (124, 137):
            raise AssertionError("DOSBox did not finish within %d s" % timeout)
        for _ in range(self.programs):
            count_dos_case("dosbox")
        nomount = self.read("NOMOUNT.TXT")
        if nomount is not None:
            raise AssertionError("drive %s: was not mounted: %s" % (
                nomount.decode().strip(), p.stdout.decode("latin-1")[-2000:]))
        return self

    def read(self, name):
        """The bytes of a file in the session's folder, or None."""
        path = os.path.join(self.root, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def text(self, name):
        """A text file in the session's folder (a redirected output) with CR
        LF as LF."""
        data = self.read(name)
        return None if data is None else data.replace(b"\r\n", b"\n").decode("latin-1")

    def code(self, name):
        data = self.read(name.upper() + ".RC")
        return None if data is None else int(data.strip())


# ---- FAT images ----------------------------------------------------------------


class Image:
    """A FAT image file; offset is where its file system starts (the
    partition of a hard-disk image)."""

    def __init__(self, path, offset=0, floppy=True):
        self.path = path
        self.offset = offset
        self.floppy = floppy

    def _spec(self):
        return self.path + ("@@%d" % self.offset if self.offset else "")

    def mtools(self, tool, *args):
        p = subprocess.run([tool, "-i", self._spec()] + list(args), env=MTOOLS_ENV,
                           capture_output=True, check=True)
        return p.stdout

    def put(self, dos_path, data):
        """Writes a file onto the image (dos_path like "SUB/NAME.TXT"),
        making its folders."""
        parts = dos_path.split("/")
        for i in range(1, len(parts)):
            folder = "::/" + "/".join(parts[:i])
            if folder not in self.names():
                self.mtools("mmd", folder)
        with tempfile.NamedTemporaryFile() as f:
            f.write(data)
            f.flush()
            self.mtools("mcopy", "-o", f.name, "::/" + dos_path)

    def names(self):
        """Every path on the image as mtools lists it, "::/DIR/NAME.EXT"."""
        return [n for n in self.mtools("mdir", "-/", "-b", "::/").decode("latin-1").split("\n") if n]

    def tree(self, below=""):
        """Paths below a folder (relative, folders ending in "/") with the
        bytes of each file (None for folders)."""
        top = "::/" + below.strip("/") + ("/" if below.strip("/") else "")
        out = {}
        for n in self.names():
            if not n.startswith(top) or n == top:
                continue
            rel = n[len(top):]
            out[rel] = None if rel.endswith("/") else self.mtools("mcopy", "-n", n, "-")
        return out

    def fsck(self):
        """fsck.fat -n on the file system: (exit code, its report)."""
        image = self.path
        if self.offset:
            image = self.path + ".part"
            with open(self.path, "rb") as src, open(image, "wb") as dst:
                src.seek(self.offset)
                shutil.copyfileobj(src, dst)
        p = subprocess.run(["fsck.fat", "-n", image], capture_output=True)
        return p.returncode, (p.stdout + p.stderr).decode("latin-1")


def make_floppy(path):
    """A 1.44 MB FAT12 floppy image holding the mount marker."""
    subprocess.run(["mkfs.fat", "-C", path, "1440"], check=True, capture_output=True)
    image = Image(path)
    image.put(MARKER, b"mounted\r\n")
    return image


HD_SECTORS = 65520  # 32 MB less a little: 1040 cylinders of 63 sectors
HD_START = 63       # the partition's first sector


def make_hard_disk(path):
    """A hard-disk image with one FAT16 partition (what imgmount -t hdd
    takes; a bare FAT16 file system does not mount), holding the marker."""
    with open(path, "wb") as f:
        f.truncate(HD_SECTORS * 512)
    size = HD_SECTORS - HD_START  # the partition runs to the end of the disk
    subprocess.run(["sfdisk", "-q", path],
                   input=b"label: dos\nstart=%d, size=%d, type=6, bootable\n" % (HD_START, size),
                   check=True, capture_output=True)
    # mkfs.fat counts 1 KB blocks.
    subprocess.run(["mkfs.fat", "--offset", str(HD_START), "-F", "16", "-h", str(HD_START), path,
                    str(size // 2)], check=True, capture_output=True)
    image = Image(path, offset=HD_START * 512, floppy=False)
    image.put(MARKER, b"mounted\r\n")
    return image


FSCK_CLEAN = re.compile(r"^\S+: \d+ files, \d+/\d+ clusters$")


def fsck_problems(report):
    """The lines of an fsck.fat -n report beyond its banner and summary."""
    out = []
    for line in report.splitlines():
        line = line.strip()
        if not line or line.startswith("fsck.fat ") or FSCK_CLEAN.match(line):
            continue
        out.append(line)
    return out
