"""Real tar writers, each in the formats people meet, run on one source
tree that holds what today's archives carry: names of 101 to 256 bytes and
a component longer than a tar name field, UTF-8 names and a space, times
with fractions of a second, before 1970 and after 2242, hard links and
symbolic links (backward, forward, with "..", absolute, dangling, leaving
the extraction folder, naming more than 100 bytes), and a sparse file of
six data runs. Each tar is gzip'ed behind the stub and extracted by the host
build, and in DOSBox too; the tree left is compared, file by file, with what Python's
tarfile reads from that very archive (tar_model), under the program's DOS
names. The writers run "of ." (tar -C DIR .) store every name behind "./",
which makes the 256-byte name one of 258 that the program refuses. A second,
smaller tree holds a name of 300 bytes and DOS paths of 100 and 101
characters, for the writers that can store them; it runs in the host build
only, since DOSBox itself refuses paths past 79 characters from the root.

Time stamps (host build only: DOSBox drops them): every file's stamp must
be the same whichever archive it came from, when tarfile reads the same
whole second for it: so a time that came from a pax record gives the stamp
of the same time in a plain header, and times before 1970 and after 2242
(base-256 or pax) clamp as 1975 and 2200 do in octal."""

import calendar
import gzip
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

import tar_model
from volpar_harness import (ON_CI, after_banner, main, make_sfx, odd_entries, parallel_map, read_tree,
                            require_dosbox, run_dos, run_host)

MTIME = 992606401  # 2001-06-15 12:00:01 UTC, an odd second
FRACTION = 750_000_000  # ns: a reader that rounded would land on the next even second

A60, B60, D60 = "a" * 60, "b" * 60, "d" * 60
# The ustar split of the 256-byte name: a prefix of 155 bytes, a name of 100.
PREFIX_155 = "long/%s/%s/%s" % (A60, B60, "g" * 28)
NAME_256 = PREFIX_155 + "/" + D60 + "/" + "e" * 35 + ".txt"
NAME_101 = "long/%s/%s.txt" % (A60, "x" * 31)
NAME_196 = "long/%s/%s/%s/deep.txt" % (A60, B60, "c" * 60)
assert (len(PREFIX_155), len(NAME_256), len(NAME_101), len(NAME_196)) == (155, 256, 101, 196)

SECRET = b"outside the extraction folder\n"


def utc(*fields):
    return calendar.timegm(fields + (0,) * (6 - len(fields)))


def pattern(seed, size):
    return bytes((seed * 7 + i * 13 + (i >> 7)) & 0xFF for i in range(size))


# The groups of the source tree, each a top-level name. Name, then the
# entries below it: (path, kind, content or link target, time in seconds).
# Every entry without a time gets its own, two seconds after the one before.
GROUPS = {
    "readme.txt": [("readme.txt", "file", b"Read me first.\n", None)],
    "long": [(NAME_196, "file", b"196 bytes of name\n", None),
             (NAME_256, "file", b"256 bytes of name\n", None),
             (NAME_101, "file", b"101 bytes of name\n", None)],
    # A component longer than the 100 bytes of a name field: no ustar split.
    "wide": [("wide/%s.txt" % ("w" * 150), "file", b"one long component\n", None)],
    "utf8": [("utf8/caf\u00e9.txt", "file", b"e acute\n", None),
             ("utf8/\u00c4pfel.txt", "file", b"A diaeresis\n", None),
             ("utf8/\u0142\u00f3d\u017a.txt", "file", b"l stroke has no letter\n", None),
             ("utf8/\u65e5\u672c\u8a9e.txt", "file", b"three CJK characters\n", None),
             ("utf8/smile\U0001F600.txt", "file", b"four bytes of UTF-8\n", None),
             ("utf8/with space.txt", "file", b"a space\n", None),
             ("utf8/\u00dcn\u00efcode/stra\u00dfe.txt", "file", b"in a UTF-8 folder\n", None)],
    "times": [("times/early.txt", "file", b"1975\n", utc(1975, 3, 1, 12)),
              ("times/late.txt", "file", b"2200\n", utc(2200, 1, 1, 12))],
    # Times that octal fields of 12 bytes cannot hold.
    "epoch": [("epoch/before.txt", "file", b"1960\n", utc(1960, 1, 1, 12)),
              ("epoch/after.txt", "file", b"2300\n", utc(2300, 1, 1, 12))],
    # target.txt and two more names of its data: with the names sorted,
    # a_hard.txt carries the data and the others link to it. b_sym comes
    # before its target, y_back after it, y_chain names y_back.
    "links": [("links/target.txt", "file", b"the linked data\n" * 20, None),
              ("links/a_hard.txt", "hard", "links/target.txt", None),
              ("links/z_hard.txt", "hard", "links/target.txt", None),
              ("links/b_sym", "sym", "target.txt", None),
              ("links/y_back", "sym", "target.txt", None),
              ("links/y_chain", "sym", "y_back", None),
              ("links/abs", "sym", "/etc/passwd", None),
              ("links/dangling", "sym", "missing.txt", None),
              ("links/z_sub/up", "sym", "../target.txt", None),
              ("links/z_sub/escape", "sym", "../../../SECRET.TXT", None)],
    # Links whose targets are too long for the link-name field.
    "longlinks": [("longlinks/hard.txt", "hard", NAME_196, None),
                  ("longlinks/sym", "sym", "../" + NAME_196, None)],
    # Six data runs of 4 KB between holes of 64 KB, a hole first and last.
    "sparse": [("sparse/holes.bin", "sparse", [(65536 + i * 69632, pattern(i, 4096)) for i in range(6)]
                + [(7 * 69632, b"")], None)],
}
ALL = list(GROUPS)

# The second tree: a name of 300 bytes, and below a folder of 96
# characters a file whose DOS path has 100 characters and one with 101.
DEEP = "over/" + "/".join("d%02d" % i for i in range(23))
OVER = {
    "over": [("over/%s/%s/%s.txt" % ("p" * 99, "q" * 99, "r" * 91), "file", b"300 bytes of name\n", None),
             (DEEP + "/a.c", "file", b"100 characters\n", None),
             (DEEP + "/ab.c", "file", b"101 characters\n", None),
             ("over/next.txt", "file", b"after the refusals\n", None)],
}
assert len(DEEP) == 96 and len(OVER["over"][0][0]) == 300


def make_tree(folder, groups):
    """Writes the groups below folder and stamps every entry."""
    when = MTIME
    stamps = []
    for entries in groups.values():
        for path, kind, content, t in entries:
            full = os.path.join(folder, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if kind == "file":
                with open(full, "wb") as f:
                    f.write(content)
            elif kind == "sparse":
                with open(full, "wb") as f:
                    for offset, data in content:
                        f.seek(offset)
                        f.write(data)
                    f.truncate(content[-1][0])
            elif kind == "hard":
                os.link(os.path.join(folder, content), full)
            else:
                os.symlink(content, full)
            if t is None:
                when += 2
                t = when
            stamps.append((full, t * 10 ** 9 + FRACTION))
    for full, ns in stamps:
        os.utime(full, ns=(ns, ns), follow_symlinks=False)


# ---- writers ---------------------------------------------------------------------------


def gnu_tar(*options, dot=False):
    def write(src, names, out):
        subprocess.run(["tar", "--sort=name"] + list(options) + ["-cf", out, "-C", src]
                       + (["."] if dot else names), check=True, capture_output=True)
    return write


def bsdtar(*options, dot=False):
    def write(src, names, out):
        subprocess.run(["bsdtar"] + list(options) + ["-cf", out, "-C", src] + (["."] if dot else names),
                       check=True, capture_output=True)
    return write


def busybox_tar(src, names, out):
    subprocess.run(["busybox", "tar", "-cf", out, "-C", src] + names, check=True, capture_output=True)


def seven_zip(src, names, out):
    subprocess.run(["7z", "a", "-ttar", "-snl", out] + names, cwd=src, check=True, capture_output=True,
                   stdin=subprocess.DEVNULL)


def python_tar(fmt):
    def write(src, names, out):
        with tarfile.open(out, "w", format=fmt, encoding="utf-8") as t:
            for n in names:
                t.add(os.path.join(src, n), arcname=n)
    return write


def python_reversed(src, names, out):
    """Python's tarfile writing the entries of its own pax archive last
    first: every link before what it names, files before their folders."""
    python_tar(tarfile.PAX_FORMAT)(src, names, out + ".in")
    with tarfile.open(out + ".in", encoding="utf-8") as t, \
            tarfile.open(out, "w", format=tarfile.PAX_FORMAT, encoding="utf-8") as o:
        for m in reversed(t.getmembers()):
            o.addfile(m, t.extractfile(m) if m.isreg() else None)


def git_archive(src, names, out):
    """git archive of a repository made of the tree, committed at MTIME: a
    pax global header with the commit id first."""
    home = out + ".home"
    os.mkdir(home)
    env = dict(os.environ, GIT_DIR=out + ".git", GIT_WORK_TREE=src, HOME=home,
               GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull,
               GIT_AUTHOR_NAME="Volpar", GIT_AUTHOR_EMAIL="volpar@example.org",
               GIT_COMMITTER_NAME="Volpar", GIT_COMMITTER_EMAIL="volpar@example.org",
               GIT_AUTHOR_DATE="@%d +0000" % MTIME, GIT_COMMITTER_DATE="@%d +0000" % MTIME)
    for argv in (["init", "-q", "-b", "main"], ["add", "--"] + names, ["commit", "-q", "-m", "tree"],
                 ["archive", "--format=tar", "-o", out, "HEAD"]):
        subprocess.run(["git"] + argv, env=env, check=True, capture_output=True, cwd=src)


# A component over 100 bytes, times octal cannot hold, link names over 100.
NO_USTAR = ("wide", "epoch", "longlinks")

# Label, program, writer, groups left out (the features it cannot store),
# also run on the second tree.
WRITERS = [
    ("GNU tar gnu -S, of .", "tar", gnu_tar("--format=gnu", "-S", dot=True), (), True),
    ("GNU tar oldgnu -S", "tar", gnu_tar("--format=oldgnu", "-S"), (), False),
    ("GNU tar posix -S", "tar", gnu_tar("--format=posix", "-S"), (), True),
    ("GNU tar posix -S, sparse 0.1", "tar", gnu_tar("--format=posix", "-S", "--sparse-version=0.1"), (),
     False),
    ("GNU tar posix -S, sparse 0.0", "tar", gnu_tar("--format=posix", "-S", "--sparse-version=0.0"), (),
     False),
    ("GNU tar ustar", "tar", gnu_tar("--format=ustar"), NO_USTAR, False),
    ("bsdtar, of .", "bsdtar", bsdtar(dot=True), (), False),
    ("bsdtar pax", "bsdtar", bsdtar("--format", "pax"), (), True),
    ("bsdtar ustar", "bsdtar", bsdtar("--format", "ustar"), NO_USTAR, False),
    ("Python tarfile pax", None, python_tar(tarfile.PAX_FORMAT), (), True),
    ("Python tarfile gnu", None, python_tar(tarfile.GNU_FORMAT), (), True),
    ("Python tarfile ustar", None, python_tar(tarfile.USTAR_FORMAT), NO_USTAR, False),
    ("Python tarfile pax, last entry first", None, python_reversed, (), False),
    ("git archive", "git", git_archive, (), False),
    ("busybox tar", "busybox", busybox_tar, (), True),
    ("7z -ttar", "7z", seven_zip, (), False),
]

# The writers that store the file with holes as a sparse entry.
SPARSE = {"GNU tar gnu -S, of .", "GNU tar oldgnu -S", "GNU tar posix -S", "GNU tar posix -S, sparse 0.1",
          "GNU tar posix -S, sparse 0.0", "bsdtar, of .", "bsdtar pax"}

TREES = {"main": GROUPS, "over": OVER}
KINDS = (tar_model.LINK_WARNING, tar_model.DUPLICATE, tar_model.TOO_LONG, tar_model.NO_DIRECTORY,
         tar_model.NO_FILE, tar_model.OVERWRITE)


class Archive:
    def __init__(self, label, tree, program):
        self.label = "%s, %s tree" % (label, tree)
        self.tree = tree
        self.program = program
        self.sfx = self.tar = self.entries = None


def gzip_payload(tar):
    return gzip.compress(tar, compresslevel=9, mtime=MTIME)


def secret_beside(folder):
    """A file in the folder above the extraction folder, where the escaping
    link points."""
    with open(os.path.join(os.path.dirname(folder), "SECRET.TXT"), "wb") as f:
        f.write(SECRET)


class TarWriters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="volpar-writers-")
        for tree, groups in TREES.items():
            make_tree(os.path.join(cls.work, tree), groups)
        cls.archives = []
        for label, program, writer, left_out, over in WRITERS:
            for tree in ("main", "over") if over else ("main",):
                a = Archive(label, tree, program)
                a.sparse = label in SPARSE and tree == "main"
                cls.archives.append(a)
                if program and shutil.which(program) is None:
                    continue
                out = os.path.join(cls.work, "w%d.tar" % len(cls.archives))
                writer(os.path.join(cls.work, tree), [g for g in TREES[tree] if g not in left_out], out)
                with open(out, "rb") as f:
                    a.tar = f.read()
                a.entries = tar_model.members(a.tar)
                a.sfx = make_sfx(gzip_payload(a.tar), out[:-4] + ".exe")
        cls.present = [a for a in cls.archives if a.sfx]

        def run(a):
            run = os.path.join(tempfile.mkdtemp(dir=cls.work), "run")
            os.mkdir(run)
            secret_beside(run)
            return run_host(a.sfx, keys=b"a", cwd=run)

        cls.host = dict(zip(cls.present, parallel_map(run, cls.present, workers=4)))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def written(self, a):
        """Fails or skips when the archive's writer is not installed."""
        if a.sfx is None:
            reason = "%s is not installed (tools/install-deps.sh brings it)" % a.program
            if ON_CI:
                self.fail(reason)
            self.skipTest(reason)

    def check(self, a, r, fold):
        """The run r of archive a against the model of its entries."""
        text = after_banner(r.text)
        want = tar_model.model(a.entries, fold)
        got = read_tree(r.folder, upper=fold)
        self.assertEqual(tar_model.record_leftovers(got), [])
        self.assertEqual(odd_entries(r.folder), [])
        self.assertEqual(sorted(set(got) ^ set(want.tree))[:20], [])
        for k, v in want.tree.items():
            if got[k] != v:
                self.fail("%s: %d bytes extracted, %d expected" % (k, len(got[k] or b""), len(v or b"")))
        counts, empty, unknown = tar_model.messages_in(text)
        self.assertEqual(empty, want.empty_links)
        self.assertEqual({k: counts[k] for k in KINDS}, {k: want.messages[k] for k in KINDS})
        self.assertEqual(unknown, 0, text[-2000:])
        for name in want.too_long:
            self.assertIn(" Extracting %s%sOK   \n" % (name.decode("latin-1") + " ", tar_model.TOO_LONG),
                          text)
        # No line for a directory entry of the extraction folder itself.
        self.assertIsNone(re.search(r"^ Creating directory: \.? (%s)?OK   \n" % re.escape(tar_model.DUPLICATE),
                                    text, re.M))
        self.assertEqual(r.code, 1 if want.error else 0, text[-2000:])
        return want

    def test_host(self):
        for a in self.archives:
            with self.subTest(archive=a.label):
                self.written(a)
                # Else the folder's file system keeps no holes, and the
                # sparse records go untested.
                self.assertEqual(any(e.sparse for e in a.entries), a.sparse)
                self.check(a, self.host[a], False)

    def test_host_stamps(self):
        """A file's stamp depends on the whole second tarfile reads for it
        alone, whichever header it came from."""
        stamps = {}  # (DOS path, second) -> {stamp: [archive label, ...]}
        pax_only = set()  # groups where the header alone would give another second
        for a in self.present:
            want = tar_model.model(a.entries)
            mine = {}
            for path, e in want.stamped:
                second = int(e.mtime)
                full = os.path.join(self.host[a].folder, path)
                if not os.path.isfile(full):
                    continue  # a fault test_host reports
                stamp = os.stat(full).st_mtime_ns
                stamps.setdefault((path, second), {}).setdefault(stamp, []).append(a.label)
                mine[path] = stamp
                if e.pax_mtime and e.header_mtime != second:
                    pax_only.add((path, second))
            with self.subTest(archive=a.label, check="clamped like octal times"):
                for far, near in (("epoch/before.txt", "times/early.txt"), ("epoch/after.txt", "times/late.txt")):
                    if far in mine and near in mine:
                        self.assertEqual(mine[far], mine[near], far)
        for (path, second), by_stamp in sorted(stamps.items()):
            with self.subTest(file=path, second=second):
                self.assertEqual(len(by_stamp), 1, by_stamp)
        # The comparison holds times that only a pax record carries, beside
        # the same second in a plain header.
        self.assertTrue([g for g in pax_only if len(sum(stamps[g].values(), [])) > 1])

    def test_dos(self):
        require_dosbox(self)
        sample = [a for a in self.present if a.tree == "main"]
        self.assertGreaterEqual(len(sample), 10)
        results = parallel_map(lambda a: run_dos(a.sfx, keys=b"a", prepare=secret_beside, timeout=300),
                               sample, workers=4)
        for a, r in zip(sample, results):
            with self.subTest(archive=a.label):
                self.check(a, r, True)
            shutil.rmtree(os.path.dirname(r.folder), ignore_errors=True)


if __name__ == "__main__":
    main()
