"""volpar-pack: the payload it writes (checked with Python's and the system's
gzip, zip and tar readers), same input same bytes, its warnings and errors,
and the round trip: pack, run the result in the host build and in DOSBox,
compare the tree it leaves with the DOS-mapped tree expected."""

import calendar
import io
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import tarfile
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

from volpar_harness import BUILD, STUB, after_banner, main, read_tree, require_dosbox, run_dos, run_host

PACK = os.path.join(BUILD, "volpar-pack")
BASE_TIME = calendar.timegm((2001, 6, 15, 12, 0, 1))  # odd seconds on purpose

rng = random.Random(6)
NOISE = bytes(rng.randrange(256) for _ in range(5000))
# Larger than the 32 KB window, mixing repeats and noise.
BIG = b"".join((b"line %05d of the big file\n" % i) * (i % 3 + 1) + NOISE[i % 4000:i % 4000 + 50]
               for i in range(1200))

# name in the folder (a trailing "/" for a directory) -> contents
FIXTURE = {
    "readme.txt": b"hello\r\nworld\n",
    "LongDirectoryName/": None,
    "LongDirectoryName/InnerFileName.text": b"inside a long folder name\n" * 20,
    "LongDirectoryName/deeper/": None,
    "LongDirectoryName/deeper/empty.dat": b"",
    "archive.tar.gz": NOISE,
    ".hidden": b"x",
    "a,b+c=d.txt": b"replaced characters\n",
    "big.bin": BIG,
    "emptydir/": None,
    "aux.c": b"int aux;\n",
}
# The archive's order: each folder's names sorted bytewise, a directory first.
ARCHIVE_ORDER = [
    ".hidden", "LongDirectoryName/", "LongDirectoryName/InnerFileName.text", "LongDirectoryName/deeper/",
    "LongDirectoryName/deeper/empty.dat", "a,b+c=d.txt", "archive.tar.gz", "aux.c", "big.bin", "emptydir/",
    "readme.txt",
]
# What the DOS program makes of them, by name in the folder.
DOS_NAMES = {
    "readme.txt": "README.TXT",
    "LongDirectoryName/": "LONGDIRE/",
    "LongDirectoryName/InnerFileName.text": "LONGDIRE/INNERFIL.TEX",
    "LongDirectoryName/deeper/": "LONGDIRE/DEEPER/",
    "LongDirectoryName/deeper/empty.dat": "LONGDIRE/DEEPER/EMPTY.DAT",
    "archive.tar.gz": "ARCHIVE.TAR",
    ".hidden": "HIDDEN",
    "a,b+c=d.txt": "A_B_C_D.TXT",
    "big.bin": "BIG.BIN",
    "emptydir/": "EMPTYDIR/",
    "aux.c": "_UX.C",
}


def make_folder(parent, files, name="fixture"):
    """Writes files into parent/name; the i-th entry in sorted order gets the
    time BASE_TIME + 61 i. Returns the folder and {name: mtime}."""
    root = os.path.join(parent, name)
    os.makedirs(root)
    times = {}
    for i, rel in enumerate(sorted(files)):
        path = os.path.join(root, rel)
        if files[rel] is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(files[rel])
        times[rel] = BASE_TIME + 61 * i
    for rel, t in times.items():
        os.utime(os.path.join(root, rel), (t, t))
    return root, times


def pack(folder, out, *options, env=None):
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.run([PACK] + list(options) + [folder, out], capture_output=True, text=True, env=e)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def tar_of(sfx):
    """The tar archive inside an SFX with a gzip payload."""
    return split_gzip(read_bytes(sfx)[len(stub_image()):])[2]


def tar_members(sfx):
    t = tarfile.open(fileobj=io.BytesIO(tar_of(sfx)))
    return t, t.getmembers()


def stub_image():
    return read_bytes(STUB)


def split_gzip(payload):
    """(header fields, name, tar bytes, trailer) of a gzip member."""
    magic, method, flags, mtime, xfl, os_code = struct.unpack("<HBBIBB", payload[:10])
    end = payload.index(b"\0", 10)
    name = payload[10:end]
    d = zlib.decompressobj(-15)
    tar = d.decompress(payload[end + 1:]) + d.flush()
    trailer = d.unused_data
    return (magic, method, flags, mtime, xfl, os_code), name, tar, trailer


class Packing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-pack-")
        cls.folder, cls.times = make_folder(cls.tmp, FIXTURE)
        os.chmod(os.path.join(cls.folder, "big.bin"), 0o700)
        cls.gz = os.path.join(cls.tmp, "gz.exe")
        cls.zip = os.path.join(cls.tmp, "zip.exe")
        for out, options in ((cls.gz, ()), (cls.zip, ("--zip",))):
            p = pack(cls.folder, out, *options)
            assert p.returncode == 0 and p.stderr == "", p.stderr

    def check_tar(self, tar):
        self.assertEqual(len(tar) % 512, 0)
        self.assertEqual(tar[-1024:], bytes(1024))
        t = tarfile.open(fileobj=io.BytesIO(tar))
        members = t.getmembers()
        self.assertEqual([m.name + ("/" if m.isdir() else "") for m in members], ARCHIVE_ORDER)
        for m in members:
            rel = m.name + ("/" if m.isdir() else "")
            with self.subTest(entry=rel):
                self.assertEqual(m.mtime, self.times[rel])
                self.assertEqual((m.uid, m.gid), (0, 0))
                if m.isdir():
                    self.assertEqual(m.mode, 0o755)
                else:
                    self.assertTrue(m.isreg())
                    self.assertEqual(m.mode, 0o644)  # big.bin's 0700 too: DOS has no modes
                    self.assertEqual(t.extractfile(m).read(), FIXTURE[rel])
        # Directories carry the type flag and a trailing "/" in the name field.
        headers = [tar[i:i + 512] for i in range(0, len(tar), 512) if tar[i + 257:i + 262] == b"ustar"]
        dirs = [h[:100].rstrip(b"\0") for h in headers if h[156:157] == b"5"]
        self.assertEqual(dirs, [n.encode() for n in ARCHIVE_ORDER if n.endswith("/")])

    def test_gzip_payload(self):
        data = read_bytes(self.gz)
        image = stub_image()
        self.assertEqual(data[:len(image)], image)
        (magic, method, flags, mtime, xfl, os_code), name, tar, trailer = split_gzip(data[len(image):])
        self.assertEqual((magic, method, flags, os_code), (0x8B1F, 8, 0x08, 3))
        self.assertEqual(mtime, max(self.times.values()))  # the newest entry
        self.assertEqual(name, b"fixture.tar")
        self.assertEqual(trailer, struct.pack("<II", zlib.crc32(tar), len(tar)))
        self.check_tar(tar)
        # The system's own tools read it too.
        p = subprocess.run("tail -c +%d %s | gzip -dc | tar -tvf -" % (len(image) + 1, self.gz),
                           shell=True, capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(p.stdout.splitlines()), len(ARCHIVE_ORDER))

    def test_zip_payload(self):
        data = read_bytes(self.zip)
        image = stub_image()
        self.assertEqual(data[:len(image)], image)
        # The SFX is itself a valid zip file: one entry, sizes and CRC-32 in
        # the local header, no data descriptor.
        p = subprocess.run(["unzip", "-tq", self.zip], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        with zipfile.ZipFile(self.zip) as z:
            (info,) = z.infolist()
            tar = z.read(info)
        self.assertEqual(info.filename, "fixture.tar")
        self.assertEqual(info.header_offset, len(image))
        sig, version, flags, method, _, _, crc, csize, usize, nlen, xlen = \
            struct.unpack("<IHHHHHIIIHH", data[len(image):len(image) + 30])
        self.assertEqual((sig, version, flags & 0x0809, method), (0x04034B50, 20, 0, 8))  # an ASCII name
        self.assertEqual((crc, usize, nlen, xlen), (zlib.crc32(tar), len(tar), 11, 0))
        self.assertEqual(data[len(image) + 41 + csize:len(image) + 45 + csize], b"PK\1\2")
        self.check_tar(tar)
        self.assertEqual(tar, split_gzip(read_bytes(self.gz)[len(image):])[2])

    def test_zip_dates(self):
        # The zip entry's DOS date and time (UTC, seconds rounded down to
        # even) across leap days, century years and the ends of the range.
        cases = [
            ((1979, 12, 31, 23, 59, 59), (1980, 1, 1, 0, 0, 0)),
            ((1980, 1, 1, 0, 0, 1), (1980, 1, 1, 0, 0, 0)),
            ((1999, 12, 31, 23, 59, 59), (1999, 12, 31, 23, 59, 58)),
            ((2000, 2, 29, 12, 0, 1), (2000, 2, 29, 12, 0, 0)),
            ((2000, 3, 1, 0, 0, 0), (2000, 3, 1, 0, 0, 0)),
            ((2100, 2, 28, 23, 59, 59), (2100, 2, 28, 23, 59, 58)),
            ((2100, 3, 1, 1, 2, 3), (2100, 3, 1, 1, 2, 2)),
            ((2107, 12, 31, 23, 59, 59), (2107, 12, 31, 23, 59, 58)),
            ((2108, 1, 1, 0, 0, 0), (2107, 12, 31, 23, 59, 58)),
        ]
        for when, expected in cases:
            with self.subTest(when=when):
                t = calendar.timegm(when + (0, 0, 0))
                tmp = tempfile.mkdtemp()
                root = os.path.join(tmp, "dated")
                os.mkdir(root)
                with open(os.path.join(root, "a"), "wb") as f:
                    f.write(b"a")
                os.utime(os.path.join(root, "a"), (t, t))
                out = os.path.join(tmp, "dated.exe")
                self.assertEqual(pack(root, out, "--zip").returncode, 0)
                with zipfile.ZipFile(out) as z:
                    self.assertEqual(z.infolist()[0].date_time, expected)

    def test_same_input_same_bytes(self):
        # Another copy of the folder (same name, contents and times, created
        # in another order), another spelling of its path, another zone.
        other = os.path.join(tempfile.mkdtemp(), "fixture")
        os.mkdir(other)
        for rel in sorted(FIXTURE, reverse=True):
            src = os.path.join(self.folder, rel)
            if FIXTURE[rel] is None:
                os.makedirs(os.path.join(other, rel), exist_ok=True)
            else:
                os.makedirs(os.path.dirname(os.path.join(other, rel)), exist_ok=True)
                shutil.copy2(src, os.path.join(other, rel))
        for rel in FIXTURE:
            shutil.copystat(os.path.join(self.folder, rel), os.path.join(other, rel))
        for first, options in ((self.gz, ()), (self.zip, ("--zip",))):
            with self.subTest(options=options):
                out = os.path.join(self.tmp, "again.exe")
                p = pack(other + "/", out, *options, env={"TZ": "JST-9"})
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(read_bytes(out), read_bytes(first))

    def test_output_inside_the_folder(self):
        root, _ = make_folder(tempfile.mkdtemp(), {"a.txt": b"a"})
        out = os.path.join(root, "a.exe")
        first = None
        for _ in range(2):
            self.assertEqual(pack(root, out).returncode, 0)
            data = read_bytes(out)
            self.assertEqual(data, first or data)
            first = data
        _, _, tar, _ = split_gzip(first[len(stub_image()):])
        self.assertEqual(tarfile.open(fileobj=io.BytesIO(tar)).getnames(), ["a.txt"])


class Warnings(unittest.TestCase):
    def test_warnings(self):
        long_file = "d/" + "f" * 99         # 101 bytes: "d" in the prefix field
        fits = "e/" + "g" * 98              # exactly 100 bytes
        long_dir = "h" * 100                # with its "/" 101 bytes: stored as 100, type flag alone
        longer_dir = "i" * 101              # no "/" to split it at
        too_long = "k" * 100 + "/" + "k" * 100 + "/" + "k" * 55  # 257 bytes, below two that fit
        deep = "a1234567/b1234567/c1234567/d1234567/e1234567/f1234567/g1234567/"  # 63 bytes
        cases = [
            # files, symlinks {name: target}, expected in stderr, names in the tar
            ("collision", {"LongFileName1.txt": b"1", "LongFileName2.txt": b"2"}, {},
             ['2 names map to the same DOS path "LongFile.txt":\n  LongFileName1.txt\n  LongFileName2.txt'],
             ["LongFileName1.txt", "LongFileName2.txt"]),
            ("case collision and a file against a directory",
             {"README.TXT": b"1", "readme.txt": b"2", "Directory1/": None, "Directory1/x": b"x",
              "Directory2": b"y"}, {},
             ['2 names map to the same DOS path "README.TXT"', '2 names map to the same DOS path "Director"'],
             ["Directory1", "Directory1/x", "Directory2", "README.TXT", "readme.txt"]),
            ("names that differ only in bytes DOS does not take",
             {"a?b.txt": b"1", "a*b.txt": b"2", "a|b.txt": b"3", "tab\tx": b"4", "tab_x": b"5"}, {},
             ['3 names map to the same DOS path "a_b.txt":\n  a*b.txt\n  a?b.txt\n  a|b.txt',
              '2 names map to the same DOS path "tab_x":\n  tab\tx\n  tab_x'],
             ["a*b.txt", "a?b.txt", "a|b.txt", "tab\tx", "tab_x"]),
            ("long names", {"d/": None, long_file: b"1", "e/": None, fits: b"2", long_dir + "/": None,
                            longer_dir + "/": None, longer_dir + "/j": b"3", too_long: b"4"}, {},
             ['leaving out "%s" and everything in it: its name of 101 bytes has no "/" that parts it into'
              ' at most 155 and 100 bytes' % longer_dir,
              'leaving out "%s": its name is 257 bytes long, and the DOS program reads at most 256' % too_long],
             ["d", long_file, "e", fits, long_dir, "k" * 100, too_long[:201]]),
            # DOS paths of 65 characters and more, and one of 64 that passes.
            ("long DOS paths", {deep + "x": b"64", deep + "long.text": b"68", deep + "LongName/": None}, {},
             ['"%slong.text" maps to the DOS path "%slong.tex" of 71 characters: DOS may refuse paths'
              ' longer than 64' % (deep, deep),
              '"%sLongName/" maps to the DOS path "%sLongName" of 71 characters' % (deep, deep)],
             [deep[:9 * i - 1] for i in range(1, 8)] + [deep + "LongName", deep + "long.text", deep + "x"]),
            ("links and a name that maps to nothing",
             {"file": b"target data", "dir/": None, "...": b"dots"},
             {"to_file": "file", "to_dir": "dir", "dangling": "missing"},
             ['leaving out "dangling": a symbolic link to nothing',
              'leaving out "to_dir": a symbolic link to something other than a file',
              '"..." maps to the DOS path ".", which names no file: it would not be restored'],
             ["...", "dir", "file", "to_file"]),
        ]
        for title, files, links, messages, names in cases:
            with self.subTest(case=title):
                tmp = tempfile.mkdtemp()
                root, _ = make_folder(tmp, files)
                for name, target in links.items():
                    os.symlink(target, os.path.join(root, name))
                out = os.path.join(tmp, "out.exe")
                p = pack(root, out)
                self.assertEqual(p.returncode, 0, p.stderr)
                for m in messages:
                    self.assertIn("volpar-pack: warning - " + m, p.stderr)
                self.assertEqual(p.stderr.count("volpar-pack: warning - "), len(messages), p.stderr)
                _, _, tar, _ = split_gzip(read_bytes(out)[len(stub_image()):])
                t = tarfile.open(fileobj=io.BytesIO(tar))
                self.assertEqual(t.getnames(), names)
                if "to_file" in names:
                    self.assertEqual(t.extractfile("to_file").read(), b"target data")


class Errors(unittest.TestCase):
    def test_errors_leave_the_output_alone(self):
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"a.txt": b"a"})
        not_mz = os.path.join(tmp, "notmz.exe")
        with open(not_mz, "wb") as f:
            f.write(b"#!/bin/sh\n" + bytes(100))
        short = os.path.join(tmp, "short.exe")
        with open(short, "wb") as f:
            f.write(stub_image()[:-1])
        out = os.path.join(tmp, "out.exe")
        folder_out = os.path.join(tmp, "folder.exe")
        os.mkdir(folder_out)
        cases = [
            ([], "expected a FOLDER and an OUT.EXE"),
            ([root, folder_out], folder_out + " is a folder: name the file to write"),
            ([root, folder_out + "/"], " is a folder: name the file to write"),
            (["--mtime", "soon", root, out], "--mtime takes a number of seconds since 1970, not soon"),
            (["--mtime=-1", root, out], "--mtime takes a number of seconds since 1970, not -1"),
            ([root], "expected a FOLDER and an OUT.EXE"),
            (["--gzip", root, out], "unknown option --gzip"),
            ([os.path.join(tmp, "missing"), out], "cannot read the folder"),
            ([os.path.join(root, "a.txt"), out], "is not a folder"),
            (["--stub", not_mz, root, out], "is not a DOS program"),
            (["--stub", short, root, out], "is shorter than its MZ header says"),
            (["--stub", os.path.join(tmp, "none.exe"), root, out], "name another with --stub FILE"),
            ([root, os.path.join(tmp, "no", "such", "out.exe")], "cannot find"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                with open(out, "wb") as f:
                    f.write(b"old")
                p = subprocess.run([PACK] + args, capture_output=True, text=True)
                self.assertEqual(p.returncode, 1)
                self.assertIn("volpar-pack: error - ", p.stderr)
                self.assertIn(message, p.stderr)
                self.assertEqual(read_bytes(out), b"old")
                self.assertEqual(sorted(os.listdir(tmp)),
                                 ["fixture", "folder.exe", "notmz.exe", "out.exe", "short.exe"])
                self.assertEqual(os.listdir(folder_out), [])

    def test_stub_lookup(self):
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"a.txt": b"a"})
        # Beside the executable, and nowhere else.
        alone = os.path.join(tmp, "bin")
        os.mkdir(alone)
        shutil.copy(PACK, alone)
        p = subprocess.run([os.path.join(alone, "volpar-pack"), root, os.path.join(tmp, "x.exe")],
                           capture_output=True, text=True, cwd=BUILD)
        self.assertEqual(p.returncode, 1)
        self.assertIn(os.path.join(alone, "volpar.exe"), p.stderr)
        # An SFX given as the stub: only its image is used.
        plain = os.path.join(tmp, "plain.exe")
        self.assertEqual(pack(root, plain).returncode, 0)
        again = os.path.join(tmp, "again.exe")
        p = pack(root, again, "--stub", plain)
        self.assertEqual(p.returncode, 0)
        self.assertIn("bytes after its image", p.stderr)
        self.assertEqual(read_bytes(again), read_bytes(plain))

    def test_help(self):
        p = subprocess.run([PACK, "--help"], capture_output=True, text=True)
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith("usage: volpar-pack [--zip] [--stub FILE] [--exclude PATTERN]..."
                                            " [--mtime SECONDS]\n                   FOLDER OUT.EXE\n"))


# A folder for the --exclude cases: name -> contents (None: a directory).
EXCLUDE_FIXTURE = {
    ".git/": None, ".git/config": b"c", ".git/objects/": None, ".git/objects/ab": b"o",
    "README": b"r", "notes.bak": b"n", "[x].txt": b"x",
    "build/": None, "build/out.bin": b"b",
    "docs/": None, "docs/build": b"a file named build",
    "src/": None, "src/a.c": b"a", "src/a.o": b"o", "src/sub/": None, "src/sub/b.o": b"o",
}


class Options(unittest.TestCase):
    def test_exclude(self):
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, EXCLUDE_FIXTURE)
        everything = sorted(n.rstrip("/") for n in EXCLUDE_FIXTURE)
        cases = [
            # patterns, names left out
            ([".git"], [".git", ".git/config", ".git/objects", ".git/objects/ab"]),
            (["*.o"], ["src/a.o", "src/sub/b.o"]),                  # no "/": any depth
            (["src/*.o"], ["src/a.o"]),                             # "*" does not cross "/"
            (["*/*.o"], ["src/a.o"]),
            (["build"], ["build", "build/out.bin", "docs/build"]),  # a file or a directory
            (["build/"], ["build", "build/out.bin"]),               # directories only
            (["src/sub", "./README"], ["README", "src/sub", "src/sub/b.o"]),
            (["/build"], ["build", "build/out.bin"]),               # tied to the top
            (["*.ba?", "[.]git"], [".git", ".git/config", ".git/objects", ".git/objects/ab", "notes.bak"]),
            (["[!.a-z]*"], ["[x].txt", "README"]),                  # a negated set with a range
            (["\\[x].txt"], ["[x].txt"]),                            # a quoted "["
            (["src"], ["src", "src/a.c", "src/a.o", "src/sub", "src/sub/b.o"]),
            (["src/a"], []),                                        # whole names only
        ]
        for patterns, left_out in cases:
            with self.subTest(patterns=patterns):
                out = os.path.join(tmp, "out.exe")
                options = []
                for i, pattern in enumerate(patterns):  # both spellings of the option
                    options += ["--exclude", pattern] if i == 0 else ["--exclude=" + pattern]
                p = pack(root, out, *options)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertEqual(tarfile.open(fileobj=io.BytesIO(tar_of(out))).getnames(),
                                 [n for n in everything if n not in left_out])

    def test_mtime(self):
        # Entries before and after the time given: the later ones clamped;
        # the gzip header and the zip entry dated at that time exactly.
        tmp = tempfile.mkdtemp()
        root, times = make_folder(tmp, {"a.txt": b"a", "b/": None, "b/c.txt": b"c", "d.txt": b"d"})
        limit = BASE_TIME + 100  # between the second and third entries
        out = os.path.join(tmp, "out.exe")
        expected = {rel.rstrip("/"): min(t, limit) for rel, t in times.items()}
        cases = [
            # title, options, environment
            ("--mtime", ["--mtime", str(limit)], {}),
            ("--mtime=", ["--mtime=%d" % limit], {}),
            ("SOURCE_DATE_EPOCH", [], {"SOURCE_DATE_EPOCH": str(limit)}),
            ("--mtime wins", ["--mtime", str(limit)], {"SOURCE_DATE_EPOCH": "5"}),
        ]
        outputs = []
        for title, options, env in cases:
            with self.subTest(case=title):
                p = pack(root, out, *options, env=env)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                (_, _, _, mtime, _, _), _, _, _ = split_gzip(read_bytes(out)[len(stub_image()):])
                self.assertEqual(mtime, limit)
                self.assertEqual({m.name: m.mtime for m in tar_members(out)[1]}, expected)
                outputs.append(read_bytes(out))
        self.assertEqual(len(set(outputs)), 1)
        # A time later than every entry dates the archive and changes nothing else.
        p = pack(root, out, env={"SOURCE_DATE_EPOCH": str(BASE_TIME + 10 ** 6)})
        self.assertEqual({m.name: m.mtime for m in tar_members(out)[1]},
                         {rel.rstrip("/"): t for rel, t in times.items()})
        # An empty SOURCE_DATE_EPOCH counts as none: the newest entry dates the archive.
        self.assertEqual(pack(root, out, env={"SOURCE_DATE_EPOCH": ""}).returncode, 0)
        self.assertEqual(split_gzip(read_bytes(out)[len(stub_image()):])[0][3], max(times.values()))
        # The zip entry's DOS date: 2001-06-15 12:01:40 UTC.
        self.assertEqual(pack(root, out, "--zip", "--mtime", str(limit)).returncode, 0)
        with zipfile.ZipFile(out) as z:
            self.assertEqual(z.infolist()[0].date_time, (2001, 6, 15, 12, 1, 40))
        for value in ("soon", "-5", "1e9", "12 "):
            with self.subTest(SOURCE_DATE_EPOCH=value):
                p = pack(root, out, env={"SOURCE_DATE_EPOCH": value})
                self.assertEqual(p.returncode, 1)
                self.assertIn("volpar-pack: error - SOURCE_DATE_EPOCH is not a number of seconds", p.stderr)

    def test_version(self):
        with open(os.path.join(os.path.dirname(PACK), "CMakeCache.txt")) as f:
            version = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\S+)", f.read(), re.M).group(1)
        p = subprocess.run([PACK, "--version"], capture_output=True, text=True)
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, "volpar-pack %s\n" % version, ""))

    def test_zip_name_utf8_flag(self):
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"a.txt": b"a"}, name="données")
        out = os.path.join(tmp, "out.exe")
        self.assertEqual(pack(root, out, "--zip").returncode, 0)
        data = read_bytes(out)
        local = len(stub_image())
        self.assertEqual(struct.unpack("<H", data[local + 6:local + 8])[0], 0x0802)
        with zipfile.ZipFile(out) as z:
            (info,) = z.infolist()
            self.assertEqual((info.filename, info.flag_bits & 0x800), ("données.tar", 0x800))
        self.assertEqual(subprocess.run(["unzip", "-tq", out], capture_output=True).returncode, 0)


# A folder for --list and --test: a directory, a long name that maps to
# another DOS name, a file.
CHECK_FIXTURE = {"docs/": None, "docs/longfilename.txt": BIG, "f.txt": b"f\n"}


def checked_sfx_files(parent):
    """SFX files of CHECK_FIXTURE in parent: {(container, state): path} for
    gzip and zip, intact, with a CRC-32 error and cut off in the middle of
    the compressed data."""
    root, _ = make_folder(parent, CHECK_FIXTURE, name="check")
    image = len(stub_image())
    files = {}
    for kind, options, crc_at in (("gzip", (), -8), ("zip", ("--zip",), image + 14)):
        intact = os.path.join(parent, kind + ".exe")
        p = pack(root, intact, *options)
        assert p.returncode == 0 and p.stderr == "", p.stderr
        data = read_bytes(intact)
        crc_error = bytearray(data)
        crc_error[crc_at] ^= 1  # the CRC-32 the DOS program checks
        damaged = {"intact": data, "crc": bytes(crc_error), "cut": data[:image + (len(data) - image) // 2]}
        for state, content in damaged.items():
            files[kind, state] = os.path.join(parent, "%s-%s.exe" % (kind, state))
            with open(files[kind, state], "wb") as f:
                f.write(content)
    return files


def without_tz():
    e = dict(os.environ)
    e.pop("TZ", None)
    return e


class ListAndTest(unittest.TestCase):
    """--list and --test print what the DOS program's /L and /T print for the
    same SFX (its heading aside) and exit 0 when it is intact, 1 when not."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-pack-check-")
        cls.sfx = checked_sfx_files(cls.tmp)

    def test_same_as_the_dos_program(self):
        cases = [
            # option, the DOS program's, states, TZ
            ("--list", "/L", ("intact", "crc"), None),
            ("--list", "/L", ("intact",), "CET-1"),
            ("--test", "/T", ("intact", "crc", "cut"), None),
        ]
        for option, dos_option, states, tz in cases:
            for (kind, state), sfx in self.sfx.items():
                if state not in states:
                    continue
                with self.subTest(option=option, container=kind, state=state, tz=tz):
                    env = {"TZ": tz} if tz else None
                    dos = run_host(sfx, args=[dos_option], env=env)
                    work = tempfile.mkdtemp(prefix="volpar-pack-run-")
                    p = subprocess.run([PACK, option, sfx], capture_output=True, cwd=work,
                                       env=dict(without_tz(), **(env or {})))
                    self.assertEqual(p.stdout.decode(), after_banner(dos.text))
                    self.assertEqual((p.returncode, p.stderr), (0 if state == "intact" else 1, b""))
                    self.assertEqual(dos.code, p.returncode)
                    self.assertEqual(os.listdir(work), [])
        # The listing itself: sizes, the DOS dates (TZ unset: 5 hours west,
        # daylight saving in June), the DOS name where it differs.
        p = subprocess.run([PACK, "--list", self.sfx["gzip", "intact"]], capture_output=True, text=True,
                           env=without_tz())
        self.assertEqual(p.stdout, "Archive check.tar created 15-06-2001 08:02 on UNIX platform\n"
                         "          0 15-06-2001 08:00 docs/ OK   \n"
                         "%11d 15-06-2001 08:01 docs/longfilename.txt to docs/longfile.txt OK   \n"
                         "          2 15-06-2001 08:02 f.txt OK   \n" % len(BIG))

    def test_refused(self):
        sfx = self.sfx["gzip", "intact"]
        text = os.path.join(self.tmp, "text.exe")
        with open(text, "wb") as f:
            f.write(b"MZ not a program\n")
        cases = [
            # arguments, message on standard error (None: the DOS program's on standard output)
            (["--list", os.path.join(self.tmp, "missing.exe")], "volpar-pack: error - cannot read "),
            (["--test", self.tmp], "volpar-pack: error - %s is not a file" % self.tmp),
            (["--list", text], None),
            (["--list", sfx, "--test", sfx], "only one of --list and --test"),
            (["--test=" + sfx, "folder"], "--test takes the SFX alone"),
            (["--zip", "--list", sfx], "--list takes the SFX alone"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = subprocess.run([PACK] + args, capture_output=True, text=True)
                self.assertEqual(p.returncode, 1)
                if message is None:
                    self.assertEqual(p.stdout, "\nvolpar: error - no valid compressed data following sfx code.\n")
                else:
                    self.assertIn(message, p.stderr)
                    self.assertEqual(p.stdout, "")


class ChangingFiles(unittest.TestCase):
    """A file is stored with the size it was listed with, whatever it does
    while it is packed."""

    def test_listed_size_kept(self):
        # Files whose listed size is not what reading gives: /proc/version
        # lists 0 bytes and reads more (a file grown since), a sysfs file
        # lists 4096 and reads a few (one that shrank).
        for source in ("/proc/version", "/sys/devices/system/cpu/online"):
            if not os.path.isfile(source):
                self.skipTest(source + " is not there")
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"after.txt": b"after"})
        os.symlink("/proc/version", os.path.join(root, "grown"))
        os.symlink("/sys/devices/system/cpu/online", os.path.join(root, "shrunk"))
        out = os.path.join(tmp, "out.exe")
        for options in ((), ("--zip",)):
            with self.subTest(options=options):
                p = pack(root, out, *options)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn('volpar-pack: warning - "grown" grew while it was packed: only its first 0 bytes'
                              ' are stored', p.stderr)
                online = read_bytes("/sys/devices/system/cpu/online")
                self.assertIn('volpar-pack: warning - "shrunk" shrank while it was packed: its last %d of 4096'
                              ' bytes are stored as zero bytes' % (4096 - len(online)), p.stderr)
                if options:
                    with zipfile.ZipFile(out) as z:
                        tar = z.read(z.infolist()[0])
                else:
                    tar = tar_of(out)
                t = tarfile.open(fileobj=io.BytesIO(tar))
                self.assertEqual(t.getnames(), ["after.txt", "grown", "shrunk"])
                self.assertEqual(t.extractfile("grown").read(), b"")
                self.assertEqual(t.extractfile("shrunk").read(), online + bytes(4096 - len(online)))
                self.assertEqual(t.extractfile("after.txt").read(), b"after")

    def test_file_growing_while_packed(self):
        # Appended to from before the packer starts until it has ended:
        # what is stored is the file's first bytes, as many as it had when
        # listed, and the archive after it is whole.
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"a.bin": rng.randbytes(3 << 20), "log.txt": b"", "z.txt": b"last"})
        log = os.path.join(root, "log.txt")
        done = threading.Event()

        def append():
            with open(log, "ab", buffering=0) as f:
                i = 0
                while not done.is_set():
                    f.write(b"line %08d\n" % i)
                    i += 1
                    time.sleep(0.0005)

        writer = threading.Thread(target=append)
        writer.start()
        try:
            time.sleep(0.05)
            out = os.path.join(tmp, "out.exe")
            p = pack(root, out)
        finally:
            done.set()
            writer.join()
        self.assertEqual(p.returncode, 0, p.stderr)
        t = tarfile.open(fileobj=io.BytesIO(tar_of(out)))
        self.assertEqual(t.getnames(), ["a.bin", "log.txt", "z.txt"])
        stored = t.extractfile("log.txt").read()
        self.assertGreater(len(stored), 0)
        self.assertEqual(stored, read_bytes(log)[:len(stored)])
        self.assertLess(len(stored), os.path.getsize(log))
        self.assertIn('"log.txt" grew while it was packed: only its first %d bytes are stored' % len(stored),
                      p.stderr)
        self.assertEqual(t.extractfile("z.txt").read(), b"last")


def wait_for_temp_file(process, folder, out_name, timeout=60):
    """Waits until the packer's temporary file for out_name shows up in
    folder (the output is being written), then stops the packer there.
    Returns the temporary file's name, or None when the packer ended first."""
    end = time.time() + timeout
    while time.time() < end and process.poll() is None:
        temps = [n for n in os.listdir(folder) if n.startswith(out_name + ".")]
        if temps:
            os.kill(process.pid, signal.SIGSTOP)
            return temps[0]
        time.sleep(0.001)
    return None


class Interruption(unittest.TestCase):
    def test_signal_while_writing(self):
        # Stopped while the temporary file is being written, then signalled:
        # the packer ends by that signal, OUT keeps its old bytes and the
        # temporary file is gone.
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"noise.bin": random.Random(3).randbytes(16 << 20)})
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                out = os.path.join(tmp, "OUT.EXE")
                with open(out, "wb") as f:
                    f.write(b"old")
                p = subprocess.Popen([PACK, root, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                temp = wait_for_temp_file(p, tmp, "OUT.EXE")
                self.assertIsNotNone(temp, "the packer ended before its output was seen being written")
                os.kill(p.pid, sig)
                os.kill(p.pid, signal.SIGCONT)
                stdout, stderr = p.communicate(timeout=60)
                self.assertEqual(p.returncode, -sig, stderr)
                self.assertEqual(stdout, b"")
                self.assertEqual(read_bytes(out), b"old")
                self.assertEqual(sorted(os.listdir(tmp)), ["OUT.EXE", "fixture"])

    def test_ignored_signal_stays_ignored(self):
        # Run with SIGHUP ignored (as under nohup), the packer leaves it so.
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"noise.bin": random.Random(4).randbytes(16 << 20)})
        out = os.path.join(tmp, "OUT.EXE")
        p = subprocess.Popen([PACK, root, out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
        self.assertIsNotNone(wait_for_temp_file(p, tmp, "OUT.EXE"))
        os.kill(p.pid, signal.SIGHUP)
        os.kill(p.pid, signal.SIGCONT)
        p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(sorted(os.listdir(tmp)), ["OUT.EXE", "fixture"])
        self.assertEqual(tar_members(out)[1][0].name, "noise.bin")


class Reproducible(unittest.TestCase):
    def test_two_clones(self):
        # Two clones of one repository, checked out at different times and
        # under different umasks: with SOURCE_DATE_EPOCH set to the commit's
        # time (and .git left out), the same bytes.
        if shutil.which("git") is None:
            self.skipTest("git is not installed")
        tmp = tempfile.mkdtemp()
        origin, _ = make_folder(tmp, {"README": b"read me\n", "src/": None, "src/main.c": b"int main;\n",
                                      "tools/": None, "tools/run.sh": b"#!/bin/sh\n"}, name="origin")
        os.chmod(os.path.join(origin, "tools", "run.sh"), 0o755)
        env = dict(os.environ, GIT_AUTHOR_DATE="@1300000000 +0000", GIT_COMMITTER_DATE="@1300000000 +0000",
                   GIT_AUTHOR_NAME="a", GIT_AUTHOR_EMAIL="a@example.org", GIT_COMMITTER_NAME="a",
                   GIT_COMMITTER_EMAIL="a@example.org", GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1")

        def git(*args, cwd=origin, umask=0o022):
            p = subprocess.run(["git"] + list(args), cwd=cwd, env=env, capture_output=True, text=True,
                               preexec_fn=lambda: os.umask(umask))
            self.assertEqual(p.returncode, 0, p.stderr)
            return p.stdout

        git("init", "-q")
        git("add", ".")
        git("commit", "-qm", "first")
        epoch = git("log", "-1", "--format=%ct").strip()
        self.assertEqual(epoch, "1300000000")
        clones = []
        for i, umask in enumerate((0o022, 0o077)):
            clone = os.path.join(tmp, "clone%d" % i, "project")
            os.makedirs(os.path.dirname(clone))
            git("clone", "-q", origin, clone, cwd=tmp, umask=umask)
            # The second checkout an hour and a day later.
            for top, dirs, names in os.walk(clone):
                for n in dirs + names:
                    t = 1700000000 + 90000 * i
                    os.utime(os.path.join(top, n), (t, t))
            clones.append(clone)
        for options in ((), ("--zip",)):
            with self.subTest(options=options):
                outs = []
                for i, clone in enumerate(clones):
                    out = os.path.join(tmp, "clone%d.exe" % i)
                    p = pack(clone, out, "--exclude", ".git", *options, env={"SOURCE_DATE_EPOCH": epoch})
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                    outs.append(read_bytes(out))
                self.assertEqual(outs[0], outs[1])
                if not options:
                    members = tar_members(os.path.join(tmp, "clone0.exe"))[1]
                    self.assertEqual([(m.name, m.mode, m.mtime) for m in members],
                                     [("README", 0o644, 1300000000), ("src", 0o755, 1300000000),
                                      ("src/main.c", 0o644, 1300000000), ("tools", 0o755, 1300000000),
                                      ("tools/run.sh", 0o644, 1300000000)])
                # Without it, the checkout times show.
                out = os.path.join(tmp, "plain.exe")
                self.assertEqual(pack(clones[1], out, "--exclude", ".git", *options).returncode, 0)
                self.assertNotEqual(read_bytes(out), outs[0])


class LongNames(unittest.TestCase):
    """Names of 101 to 256 bytes go into the ustar prefix field, split at a
    "/"; the host build extracts them to their DOS paths."""

    NAMES = [
        "p" * 60 + "/" + "q" * 60 + "/" + "r" * 95 + ".txt",  # 221 bytes: prefix "ppp.../qqq..."
        "s" * 100 + "/" + "s" * 54 + "/" + "t" * 100,         # 256: both fields full
        "u" * 60 + "/" + "v" * 80 + "/",                      # a directory of 141 bytes
        "u" * 60 + "/" + "v" * 80 + "/w.txt",                 # and a file in it
    ]

    def test_prefix_field(self):
        tmp = tempfile.mkdtemp()
        files = {name: (None if name.endswith("/") else name.encode()) for name in self.NAMES}
        root, _ = make_folder(tmp, files)
        out = os.path.join(tmp, "out.exe")
        p = pack(root, out)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        tar = tar_of(out)
        headers = {}  # prefix field -> name fields
        for i in range(0, len(tar) - 1024, 512):
            h = tar[i:i + 512]
            if h[257:263] == b"ustar\0":
                prefix = h[345:500].rstrip(b"\0").decode()
                headers.setdefault(prefix, []).append(h[:100].rstrip(b"\0").decode())
        self.assertEqual(headers["p" * 60 + "/" + "q" * 60], ["r" * 95 + ".txt"])
        self.assertEqual(headers["s" * 100], ["s" * 54 + "/"])
        self.assertEqual(headers["s" * 100 + "/" + "s" * 54], ["t" * 100])
        self.assertEqual(headers["u" * 60], ["v" * 80 + "/"])
        self.assertEqual(headers["u" * 60 + "/" + "v" * 80], ["w.txt"])
        t = tarfile.open(fileobj=io.BytesIO(tar))
        for name in self.NAMES:
            if not name.endswith("/"):
                self.assertEqual(t.extractfile(name).read(), name.encode())
        # Extracted by the host build to each name's DOS path.
        r = run_host(out)
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(read_tree(r.folder), {
            "p" * 8 + "/": None, "p" * 8 + "/" + "q" * 8 + "/": None,
            "p" * 8 + "/" + "q" * 8 + "/" + "r" * 8 + ".txt": files[self.NAMES[0]],
            "s" * 8 + "/": None, "s" * 8 + "/" + "s" * 8 + "/": None,
            "s" * 8 + "/" + "s" * 8 + "/" + "t" * 8: files[self.NAMES[1]],
            "u" * 8 + "/": None, "u" * 8 + "/" + "v" * 8 + "/": None,
            "u" * 8 + "/" + "v" * 8 + "/w.txt": files[self.NAMES[3]],
        })


class RoundTrip(unittest.TestCase):
    """Pack, run the result, compare the tree with the DOS-mapped one."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-pack-rt-")
        cls.folder, cls.times = make_folder(cls.tmp, FIXTURE)
        cls.expected = {DOS_NAMES[rel]: data for rel, data in FIXTURE.items()}
        cls.sfx = {}
        for kind, options in (("gzip", ()), ("zip", ("--zip",))):
            cls.sfx[kind] = os.path.join(cls.tmp, kind + ".exe")
            p = pack(cls.folder, cls.sfx[kind], *options)
            assert p.returncode == 0, p.stderr

    def check_run(self, r):
        self.assertEqual(r.code, 0, r.text)
        self.assertNotIn("error", r.text)
        self.assertNotIn("warning", r.text)
        self.assertEqual(read_tree(r.folder, upper=True), self.expected)

    def test_host(self):
        for kind, sfx in self.sfx.items():
            with self.subTest(container=kind):
                # With TZ=UTC0 the host file times are the packed times,
                # the seconds rounded down to even.
                r = run_host(sfx, env={"TZ": "UTC0"})
                self.check_run(r)
                paths = {}
                for root, _, names in os.walk(r.folder):
                    for n in names:
                        path = os.path.join(root, n)
                        paths[os.path.relpath(path, r.folder).upper()] = path
                for rel, data in FIXTURE.items():
                    if data is not None:
                        self.assertEqual(os.stat(paths[DOS_NAMES[rel]]).st_mtime,
                                         self.times[rel] // 2 * 2, rel)

    def test_dos(self):
        require_dosbox(self)
        for kind, sfx in self.sfx.items():
            with self.subTest(container=kind):
                self.check_run(run_dos(sfx))


if __name__ == "__main__":
    main()
