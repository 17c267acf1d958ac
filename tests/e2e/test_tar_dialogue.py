"""Tar extraction end to end, in both builds: every overwrite and bad-header
dialogue as an exact transcript with the files it leaves, the end of input
at both prompts, an archive cut inside an entry, a full disk, and the time
stamps the host build sets."""

import collections
import os
import resource
import signal
import subprocess
import tempfile
import unittest

import payloads
from payloads import MTIME
from volpar_harness import (HOST, Result, after_banner, main, make_sfx, require_dosbox, run_dos,
                            run_host)

# ---- archives ------------------------------------------------------------------


def header(name, size, type=b"0", mtime=MTIME, damage=False):
    return payloads.ustar_header(name, size, type, mode=0o755 if type == b"5" else 0o644, mtime=mtime,
                                 checksum_error=1 if damage else 0)


def member(name, data=b"", type=b"0", mtime=MTIME, damage=False):
    return header(name, len(data), type, mtime, damage) + payloads.padded(data)


def directory(name):
    return member(name, type=b"5")


archive = payloads.tar_archive


def gzip_payload(tar, level=9):
    return payloads.gzip_member(tar, level, name=b"t.tar")


_work = tempfile.mkdtemp(prefix="volpar-tar-e2e-")
_count = [0]


def sfx(tar, level=9):
    _count[0] += 1
    return make_sfx(gzip_payload(tar, level), os.path.join(_work, "t%d.exe" % _count[0]))


def transcript(result):
    """The output after the banner and the archive's description line."""
    rest = after_banner(result.text)
    line = "Archive t.tar created 15-06-2001 08:00 on UNIX platform\n"
    assert rest.startswith(line), rest[:200]
    return rest[len(line):]


def files_below(folder, dos):
    """Every regular file below folder by relative path (upper case for the
    DOS runs) with its bytes; symbolic links are left out."""
    out = {}
    for root, dirs, names in os.walk(folder):
        for n in names:
            p = os.path.join(root, n)
            if os.path.islink(p):
                continue
            rel = os.path.relpath(p, folder)
            with open(p, "rb") as f:
                out[rel.upper() if dos else rel] = f.read()
    return out


def run_build(build, path, keys, prepare=None):
    """build: "host", "dos" (each DOS, agreeing) or the name of one DOS."""
    if build == "host":
        folder = tempfile.mkdtemp(prefix="volpar-host-")
        if prepare:
            prepare(folder)
        return run_host(path, keys=keys, cwd=folder)
    return run_dos(path, keys=keys, prepare=prepare, dos=None if build == "dos" else build)


def builds(test):
    yield "host"
    require_dosbox(test)
    yield "dos"


# ---- the dialogues -------------------------------------------------------------

PROMPT = " [YNASRQ] Y\b"
HELP = "\nYes, No, Always, Skip, Rename or Quit\a"
BAD = "\nvolpar: warning - possibly invalid tar archive, skip to next block (Y/N/A/Q) A\b"
BAD_HELP = "\nYes, No, Always or Quit\a (Y/N/A/Q) A\b"
SEARCHING = "\nvolpar: searching for valid tar header ..."
ABORTED = "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found %d errors\n"
F = " Extracting f.txt "
G = " Extracting g.txt "


def exists(path):
    return "\nvolpar: file %s exists - overwrite" % path


def old(folder, *names):
    for n in names:
        with open(os.path.join(folder, n), "wb") as f:
            f.write(b"old " + n.encode())


FG = archive(member("f.txt", b"new f"), member("g.txt", b"new g"))
OLD_FG = lambda d: old(d, "f.txt", "g.txt")
# For the bad-header prompt: a good entry, a damaged header with two blocks
# of data, a good entry, a junk block, a last good entry.
DAMAGED = archive(member("a.txt", b"A"), member("b.txt", b"B" * 600, damage=True),
                  member("c.txt", b"C"), b"J" * 512, member("d.txt", b"D"))
ONE_DAMAGED = archive(member("a.txt", b"A"), member("b.txt", b"B", damage=True), member("c.txt", b"C"))
A_, C_, D_ = (" Extracting %s.txt OK   \n" % x for x in "acd")
ACD = {"a.txt": b"A", "c.txt": b"C", "d.txt": b"D"}



def cant_create(name):
    return "\nvolpar: error - can't create file, skipping %s OK   \n Extracting ok.txt OK   \n" % name


# The one table of dialogues for both builds: name, tar, prepare (called
# with the folder before the run), keys, transcript (or one per build), exit
# code, the files afterwards (None: not compared), and the builds it runs on.
Dialogue = collections.namedtuple("Dialogue", "name tar prepare keys transcript code files builds",
                                  defaults=[("host", "dos")])

DIALOGUES = [Dialogue(*case) for case in [
    ("new file, the same name and another",
     archive(member("plain.txt", b"p"), member("longfilename.txt", b"l")), None, b"",
     " Extracting plain.txt OK   \n Extracting longfilename.txt to longfile.txt OK   \n", 0,
     {"plain.txt": b"p", "longfile.txt": b"l"}),
    ("missing directories a and a/b",
     archive(member("a/b/c.txt", b"c")), None, b"",
     " Extracting a/b/c.txt - missing directory!\n Auto-creating directories for a/b/c.txt\n"
     " Creating directory: a OK\n Creating directory: a/b OK\n"
     " Directories created, extracting a/b/c.txt OK   \n", 0,
     {"a/b/c.txt": b"c"}),
    ("Y, then N for the next file",
     FG, OLD_FG, b"yN",
     F + exists("f.txt") + PROMPT + "y\n Overwritig f.txt OK   \n"
     + G + exists("g.txt") + PROMPT + "N\n Skipping g.txt OK   \n", 0,
     {"f.txt": b"new f", "g.txt": b"old g.txt"}),
    ("Always remembered",
     FG, OLD_FG, b"a",
     F + exists("f.txt") + PROMPT + "a\n Overwritig f.txt OK   \n"
     + G + exists("g.txt") + "\n Overwritig g.txt OK   \n", 0,
     {"f.txt": b"new f", "g.txt": b"new g"}),
    ("Skip remembered",
     FG, OLD_FG, b"s",
     F + exists("f.txt") + PROMPT + "s\n Skipping f.txt OK   \n"
     + G + exists("g.txt") + " skipped\n Skipping g.txt OK   \n", 0,
     {"f.txt": b"old f.txt", "g.txt": b"old g.txt"}),
    ("Enter and Esc hold for one file each",
     archive(member("f.txt", b"new f"), member("g.txt", b"new g"), member("h.txt", b"new h")),
     lambda d: old(d, "f.txt", "g.txt", "h.txt"), b"\r\x1by",
     F + exists("f.txt") + PROMPT + "\r\n Overwritig f.txt OK   \n"
     + G + exists("g.txt") + PROMPT + "\x1b\n Skipping g.txt OK   \n"
     + " Extracting h.txt " + exists("h.txt") + PROMPT + "y\n Overwritig h.txt OK   \n", 0,
     {"f.txt": b"new f", "g.txt": b"old g.txt", "h.txt": b"new h"}),
    ("an unknown key: the help line with its bell, and the prompt again",
     archive(member("f.txt", b"new f")), lambda d: old(d, "f.txt"), b"x?Y",
     F + exists("f.txt") + PROMPT + "x" + HELP + PROMPT + "?" + HELP + PROMPT
     + "Y\n Overwritig f.txt OK   \n", 0,
     {"f.txt": b"new f"}),
    ("Rename to a name that exists too, then to a new one",
     archive(member("f.txt", b"new f")), OLD_FG, b"rg.txt\r\nRh.txt\r\n",
     F + exists("f.txt") + PROMPT + "r\nEnter new name:g.txt\n" + F + "to g.txt " + exists("g.txt")
     + PROMPT + "R\nEnter new name:h.txt\n" + F + "to h.txt OK   \n", 0,
     {"f.txt": b"old f.txt", "g.txt": b"old g.txt", "h.txt": b"new f"}),
    ("Rename lines ended by CR, CR LF and LF, each followed by a key",
     archive(member("f.txt", b"new f"), member("k.txt", b"new k")),
     lambda d: old(d, "f.txt", "g.txt", "h.txt", "k.txt"), b"rg.txt\rRh.txt\r\nri.txt\ny",
     F + exists("f.txt") + PROMPT + "r\nEnter new name:g.txt\n" + F + "to g.txt " + exists("g.txt")
     + PROMPT + "R\nEnter new name:h.txt\n" + F + "to h.txt " + exists("h.txt")
     + PROMPT + "r\nEnter new name:i.txt\n" + F + "to i.txt OK   \n"
     + " Extracting k.txt " + exists("k.txt") + PROMPT + "y\n Overwritig k.txt OK   \n", 0,
     {"f.txt": b"old f.txt", "g.txt": b"old g.txt", "h.txt": b"old h.txt", "i.txt": b"new f",
      "k.txt": b"new k"}),
    ("directory entry, and one that exists",
     archive(directory("d/"), directory("e")), lambda d: os.mkdir(os.path.join(d, "e")), b"",
     " Creating directory: d OK   \n"
     " Creating directory: e \nvolpar: warning - duplicate directory name\nOK   \n", 0,
     {}),
    ("device names are not written to",
     archive(member("aux.c", b"a"), member("NUL.txt", b"n"), member("con/lpt1", b"c")), None, b"",
     " Extracting aux.c to _ux.c OK   \n Extracting NUL.txt to _UL.txt OK   \n"
     " Extracting con/lpt1 to _on/_pt1 - missing directory!\n Auto-creating directories for _on/_pt1\n"
     " Creating directory: _on OK\n Directories created, extracting _on/_pt1 OK   \n", 0,
     {"_ux.c": b"a", "_UL.txt": b"n", "_on/_pt1": b"c"}),
    # The file in the way is taken for a missing directory; making that
    # directory fails, as does the one below it (two errors before the
    # abort's).
    ("Quit after one directory failed: the errors counted",
     archive(directory("blocker/sub/"), member("f.txt", b"new f"), member("g.txt", b"new g")),
     lambda d: old(d, "blocker", "f.txt"), b"q",
     " Creating directory: blocker/sub - missing directory!\n Auto-creating directories for"
     " blocker/sub\n Creating directory: blocker \nvolpar: error - unable to create directory\nOK\n"
     " Directories created, extracting blocker/sub \nvolpar: error - unable to create directory\nOK   \n"
     + F + exists("f.txt") + PROMPT + "q" + ABORTED % 3, 2,
     {"blocker": b"old blocker", "f.txt": b"old f.txt"}),
    ("end of input at the overwrite prompt: Skip from then on",
     FG, OLD_FG, b"",
     F + exists("f.txt") + PROMPT + "S\n Skipping f.txt OK   \n"
     + G + exists("g.txt") + " skipped\n Skipping g.txt OK   \n", 0,
     {"f.txt": b"old f.txt", "g.txt": b"old g.txt"}),
    ("end of input at the new name: the question again, then Skip",
     archive(member("f.txt", b"new f")), lambda d: old(d, "f.txt"), b"r",
     F + exists("f.txt") + PROMPT + "r\nEnter new name:" + exists("f.txt") + PROMPT
     + "S\n Skipping f.txt OK   \n", 0,
     {"f.txt": b"old f.txt"}),
    # An empty or blank new name names no file: the question comes again.
    ("an empty and a blank new name, then No",
     archive(member("f.txt", b"new f")), lambda d: old(d, "f.txt"), b"r\n\nr\n  \nn\n",
     F + exists("f.txt") + PROMPT + "r\nEnter new name:\n" + exists("f.txt") + PROMPT
     + "r\nEnter new name:  \n" + exists("f.txt") + PROMPT + "n\n Skipping f.txt OK   \n", 0,
     {"f.txt": b"old f.txt"}),
    # The bad-header prompt. Yes passes over one block, so each of the three
    # blocks after the damaged header is asked about again. A block passed
    # over is damage: exit code 1.
    ("bad header: Y", DAMAGED, None, b"yyyy",
     A_ + BAD + "y" + BAD + "y" + BAD + "y" + C_ + BAD + "y" + D_, 1, ACD),
    ("bad header: N takes the header as it is", DAMAGED, None, b"ny",
     A_ + BAD + "n Extracting b.txt OK   \n" + C_ + BAD + "y" + D_, 1, dict(ACD, **{"b.txt": b"B" * 600})),
    ("bad header: A, then silence", DAMAGED, None, b"A",
     A_ + BAD + "A" + SEARCHING + C_ + D_, 1, ACD),
    ("bad header: Enter", DAMAGED, None, b"\r",
     A_ + BAD + "\r" + SEARCHING + C_ + D_, 1, ACD),
    ("bad header: an unknown key, then a", DAMAGED, None, b"xa",
     A_ + BAD + "x" + BAD_HELP + "a" + SEARCHING + C_ + D_, 1, ACD),
    ("bad header: Q", DAMAGED, None, b"Q",
     A_ + BAD + "Q" + ABORTED % 1, 2, {"a.txt": b"A"}),
    # The end of input answers Always, shown as a typed "A".
    ("bad header: end of input", DAMAGED, None, b"",
     A_ + BAD + "A" + SEARCHING + C_ + D_, 1, ACD),
    # One damaged header in an archive otherwise good: passed over (with its
    # one data block), the run is damaged; taken as it is, it is not.
    ("one damaged header, end of input", ONE_DAMAGED, None, b"",
     A_ + BAD + "A" + SEARCHING + C_, 1, {"a.txt": b"A", "c.txt": b"C"}),
    ("one damaged header, N", ONE_DAMAGED, None, b"N",
     A_ + BAD + "N Extracting b.txt OK   \n" + C_, 0, {"a.txt": b"A", "b.txt": b"B", "c.txt": b"C"}),
    # A file that cannot be created. The host: a path through a link that
    # loops. DOSBox reports any failed create as "file not found", so there
    # the missing directories are tried first; an existing directory of the
    # file's name shows it.
    ("file cannot be created: a link that loops",
     archive(member("loop/x.txt", b"x"), member("ok.txt", b"ok")),
     lambda d: os.symlink("loop", os.path.join(d, "loop")), b"",
     " Extracting loop/x.txt " + cant_create("loop/x.txt"), 1, {"ok.txt": b"ok"}, ("host",)),
    # DOSBox answers a create over a directory's name with "path not found"
    # (3), so the missing directories are tried first; MS-DOS answers
    # "access denied" (5: CREATE.ASM turns MakeNode's "a directory of this
    # name" into it), and so does DOSBox-X.
    ("file cannot be created: a directory of its name",
     archive(member("x.txt", b"x"), member("ok.txt", b"ok")),
     lambda d: os.mkdir(os.path.join(d, "x.txt")), b"",
     " Extracting x.txt - missing directory!\n Auto-creating directories for x.txt\n"
     " Directories created, extracting x.txt " + cant_create("x.txt"), 1, {"ok.txt": b"ok"}, ("dosbox",)),
    ("file cannot be created: a directory of its name, as MS-DOS answers",
     archive(member("x.txt", b"x"), member("ok.txt", b"ok")),
     lambda d: os.mkdir(os.path.join(d, "x.txt")), b"",
     " Extracting x.txt " + cant_create("x.txt"), 1, {"ok.txt": b"ok"}, ("dosbox-x",)),
    # A typed name longer than 99 characters: the rest of the line is read
    # and dropped, and the next key is the next answer.
    ("a new name longer than 99 characters",
     FG, OLD_FG, b"r" + b"n" * 99 + b"REST\ny",
     F + exists("f.txt") + PROMPT + "r\nEnter new name:" + "n" * 99 + "\n" + F + "to " + "n" * 99
     + " OK   \n" + G + exists("g.txt") + PROMPT + "y\n Overwritig g.txt OK   \n", 0,
     {"f.txt": b"old f.txt", "g.txt": b"new g", "n" * 99: b"new f"}, ("host",)),
]]


def dialogue(name):
    """The case of that name in the table."""
    return next(case for case in DIALOGUES if case.name == name)


class Dialogues(unittest.TestCase):
    def test_dialogues(self):
        paths = [sfx(case.tar) for case in DIALOGUES]
        # A case the two DOSes answer differently runs on each alone.
        for build in list(builds(self)) + ["dosbox", "dosbox-x"]:
            dos = build != "host"
            for (name, _, prepare, keys, want, code, files, on), path in zip(DIALOGUES, paths):
                if build not in on:
                    continue
                with self.subTest(build=build, case=name):
                    r = run_build(build, path, keys, prepare)
                    self.assertEqual(transcript(r), want[build] if isinstance(want, dict) else want)
                    self.assertEqual(r.code, code)
                    if files is not None:
                        expect = {(k.upper() if dos else k): v for k, v in files.items()}
                        self.assertEqual(files_below(r.folder, dos), expect)


class Endings(unittest.TestCase):
    def test_archive_cut_inside_an_entry(self):
        tar = member("whole.txt", b"w") + header("cut.bin", 5000) + b"c" * 3000
        path = sfx(tar)
        for build in builds(self):
            with self.subTest(build=build):
                r = run_build(build, path, b"")
                self.assertEqual(transcript(r),
                                 " Extracting whole.txt OK   \n Extracting cut.bin "
                                 "\nvolpar: warning - unexpected end of archive, cut.bin is incomplete\n")
                self.assertEqual(r.code, 1)
                got = files_below(r.folder, build == "dos")
                self.assertEqual(got, {"whole.txt": b"w", "cut.bin": b"c" * 3000} if build == "host"
                                 else {"WHOLE.TXT": b"w", "CUT.BIN": b"c" * 3000})

    def test_host_time_stamps(self):
        # Summer and winter times, an odd second; in every zone the file's
        # time read back is the entry's, with the second rounded down.
        times = [961101931, 979128001, MTIME]
        tar = archive(*(member("t%d" % i, b"x", mtime=t) for i, t in enumerate(times)))
        for tz in (None, "CET-1CEST", "PST8PDT"):
            with self.subTest(tz=tz):
                r = run_host(sfx(tar), env={"TZ": tz} if tz else None)
                self.assertEqual(r.code, 0, r.text)
                for i, t in enumerate(times):
                    got = os.stat(os.path.join(r.folder, "t%d" % i)).st_mtime
                    self.assertEqual(int(got), t & ~1)


class DiskFull(unittest.TestCase):
    WANT = (" Extracting small.txt OK   \n Extracting big.bin "
            "\nvolpar: error - can't write file, disk full?" + ABORTED % 2)

    def tar(self, size):
        return archive(member("small.txt", b"small"), member("big.bin", os.urandom(size)),
                       member("after.txt", b"after"))

    def test_host(self):
        path = sfx(self.tar(300000))
        folder = tempfile.mkdtemp(prefix="volpar-host-")

        def limit():
            # A write past the limit then fails with EFBIG instead of a signal.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))

        p = subprocess.run([path], executable=HOST, cwd=folder, input=b"", capture_output=True,
                           timeout=60, preexec_fn=limit)
        self.assertEqual(transcript(Result(p.stdout, p.returncode, folder)), self.WANT)
        self.assertEqual(p.returncode, 2)
        files = files_below(folder, False)
        self.assertEqual(files["small.txt"], b"small")
        self.assertEqual(len(files["big.bin"]), 100000)
        self.assertNotIn("after.txt", files)

    def test_dos(self):
        require_dosbox(self)
        if os.geteuid() != 0:
            self.skipTest("a full drive in DOSBox needs a small tmpfs, which only root can mount")
        small = tempfile.mkdtemp(prefix="volpar-full-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", small], check=True)
        try:
            # DOSBox only: the full drive is a small host tmpfs mounted in
            # DOSBox; DOSBox-X's drives live in the emulator's own memory.
            r = run_dos(sfx(self.tar(1500000), level=1), keys=b"", workdir=("d", small), dos="dosbox")
            self.assertEqual(transcript(r), self.WANT)
            self.assertEqual(r.code, 2)
            files = files_below(small, True)
            self.assertEqual(files["SMALL.TXT"], b"small")
            self.assertNotIn("AFTER.TXT", files)
        finally:
            subprocess.run(["umount", small], check=True)


if __name__ == "__main__":
    main()
