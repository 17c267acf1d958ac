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
        deep_prefix = "p" * 70 + "/" + "p" * 79 + "/" + "q" * 98  # 249 bytes
        deep = "a1234567/b1234567/c1234567/d1234567/e1234567/f1234567/g1234567/"  # 63 bytes
        clash = {"README.TXT": b"1", "readme.txt": b"2", "Directory1/": None, "Directory1/x": b"x",
                 "Directory2": b"y", "Folder/": None, "Folder/a": b"a", "folder/": None, "folder/A": b"A",
                 "LongFileName1.txt": b"1", "LongFileName2.txt": b"2", "LongFi~1.txt": b"3"}
        cases = [
            # options, files, symlinks {name: target}, expected in stderr, names in the tar
            ("clashes kept", ["--keep-names"], clash, {},
             ['2 names map to the same DOS path "Director":\n  Directory1/\n  Directory2',
              '2 names map to the same DOS path "Folder":\n  Folder/\n  folder/',
              '2 names map to the same DOS path "Folder/a":\n  Folder/a\n  folder/A',
              '2 names map to the same DOS path "LongFile.txt":\n  LongFileName1.txt\n  LongFileName2.txt',
              '2 names map to the same DOS path "README.TXT":\n  README.TXT\n  readme.txt'],
             ["Directory1", "Directory1/x", "Directory2", "Folder", "Folder/a", "LongFileName1.txt",
              "LongFileName2.txt", "LongFi~1.txt", "README.TXT", "folder", "folder/A", "readme.txt"]),
            # "LongFi~1.txt" comes after the file that took its DOS name.
            ("clashes given numeric tails", [], clash, {},
             ['"Directory2" is stored as "DIRECT~1": its DOS path "Director" is taken by "Directory1/"',
              '"LongFileName2.txt" is stored as "LONGFI~1.TXT": its DOS path "LongFile.txt" is taken by'
              ' "LongFileName1.txt"',
              '"LongFi~1.txt" is stored as "LONGFI~2.TXT": its DOS path "LongFi~1.txt" is taken by'
              ' "LongFileName2.txt"',
              '"folder/A" is stored as "folder/A~1": its DOS path "folder/A" is taken by "Folder/a"',
              '"readme.txt" is stored as "README~1.TXT": its DOS path "readme.txt" is taken by "README.TXT"',
              '2 names map to the same DOS path "Folder":\n  Folder/\n  folder/'],
             ["Directory1", "Directory1/x", "DIRECT~1", "Folder", "Folder/a", "LongFileName1.txt", "LONGFI~1.TXT",
              "LONGFI~2.TXT", "README.TXT", "folder", "folder/A~1", "README~1.TXT"]),
            ("names that differ only in bytes DOS does not take", ["--keep-names"],
             {"a?b.txt": b"1", "a*b.txt": b"2", "a|b.txt": b"3", "tab\tx": b"4", "tab_x": b"5"}, {},
             ['3 names map to the same DOS path "a_b.txt":\n  a*b.txt\n  a?b.txt\n  a|b.txt',
              '2 names map to the same DOS path "tab_x":\n  tab\tx\n  tab_x'],
             ["a*b.txt", "a?b.txt", "a|b.txt", "tab\tx", "tab_x"]),
            # A folder whose DOS path a file took goes under a numeric tail,
            # with what it holds; a name that no longer fits the tar header
            # then is left out.
            ("a folder renamed with its contents", [],
             {"Report": b"r", "report/": None, "report/x.txt": b"x", "REPORT~1": b"taken",
              deep_prefix + "/": None, deep_prefix + "/A": b"A", deep_prefix + "/a": b"a"}, {},
             ['"report/" is stored as "REPORT~2/": its DOS path "report/" is taken by "Report"',
              'leaving out "%s/a": its DOS path "%s/a" is taken by "%s/A", and its name of 253 bytes has no "/"'
              % (deep_prefix, "p" * 8 + "/" + "p" * 8 + "/" + "q" * 8, deep_prefix)],
             ["REPORT~1", "Report", "p" * 70, "p" * 70 + "/" + "p" * 79, deep_prefix, deep_prefix + "/A",
              "REPORT~2", "REPORT~2/x.txt"]),
            # DOS drops a final dot, and a leading one becomes "_".
            ("final and leading dots kept", ["--keep-names"],
             {"abc": b"1", "abc.": b"2", "..data": b"3", "_data": b"4"}, {},
             ['2 names map to the same DOS path "_data":\n  ..data\n  _data',
              '2 names map to the same DOS path "abc":\n  abc\n  abc.'],
             ["..data", "_data", "abc", "abc."]),
            ("final and leading dots given numeric tails", [],
             {"abc": b"1", "abc.": b"2", "..data": b"3", "_data": b"4"}, {},
             ['"_data" is stored as "_DATA~1": its DOS path "_data" is taken by "..data"',
              '"abc." is stored as "ABC~1": its DOS path "abc" is taken by "abc"'],
             ["..data", "_DATA~1", "abc", "ABC~1"]),
            ("long names", [], {"d/": None, long_file: b"1", "e/": None, fits: b"2", long_dir + "/": None,
                            longer_dir + "/": None, longer_dir + "/j": b"3", too_long: b"4"}, {},
             ['leaving out "%s" and everything in it: its name of 101 bytes has no "/" that parts it into'
              ' at most 155 and 100 bytes' % longer_dir,
              'leaving out "%s": its name is 257 bytes long, and the DOS program reads at most 256' % too_long],
             ["d", long_file, "e", fits, long_dir, "k" * 100, too_long[:201]]),
            # DOS paths of 65 characters and more, and one of 64 that passes.
            ("long DOS paths", [], {deep + "x": b"64", deep + "long.text": b"68", deep + "LongName/": None}, {},
             ['"%slong.text" maps to the DOS path "%slong.tex" of 71 characters: DOS may refuse paths'
              ' longer than 64' % (deep, deep),
              '"%sLongName/" maps to the DOS path "%sLongName" of 71 characters' % (deep, deep)],
             [deep[:9 * i - 1] for i in range(1, 8)] + [deep + "LongName", deep + "long.text", deep + "x"]),
            # Links to files in the folder are copies, whatever the order;
            # links out of it are left out.
            ("links and a name that maps to nothing", [],
             {"file": b"target data", "dir/": None, "dir/z": b"z data", "...": b"dots"},
             {"to_file": "file", "to_dir": "dir", "dangling": "missing", "a_to_later": "dir/z",
              "dir/up": "../file", "link_to_link": "to_file", "outside": os.path.abspath(__file__),
              "out_and_in": "../fixture/file"},
             ['leaving out "dangling": a symbolic link to nothing',
              'leaving out "to_dir": a symbolic link to something other than a file',
              'leaving out "outside": a symbolic link to a file outside the folder',
              '"..." maps to the DOS path ".", which names no file: it would not be restored'],
             ["...", "a_to_later", "dir", "dir/up", "dir/z", "file", "link_to_link", "out_and_in", "to_file"]),
        ]
        for title, options, files, links, messages, names in cases:
            with self.subTest(case=title):
                tmp = tempfile.mkdtemp()
                root, _ = make_folder(tmp, files)
                for name, target in links.items():
                    os.symlink(target, os.path.join(root, name))
                out = os.path.join(tmp, "out.exe")
                p = pack(root, out, *options)
                self.assertEqual(p.returncode, 0, p.stderr)
                for m in messages:
                    self.assertIn("volpar-pack: warning - " + m, p.stderr)
                self.assertEqual(p.stderr.count("volpar-pack: warning - "), len(messages), p.stderr)
                _, _, tar, _ = split_gzip(read_bytes(out)[len(stub_image()):])
                t = tarfile.open(fileobj=io.BytesIO(tar))
                self.assertEqual(t.getnames(), names)
                for name, target in links.items():
                    if name in names:
                        self.assertEqual(t.extractfile(name).read(),
                                         files[os.path.normpath(os.path.join(os.path.dirname(name), target))
                                               .replace("to_file", "file").replace("../fixture/", "")])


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
                                            " [--mtime SECONDS]\n                   [--name NAME] [--keep-names]"
                                            " [--quiet] [--run COMMAND]\n                   [--dest FOLDER]"
                                            " [--message FILE] FOLDER OUT.EXE\n"))
        self.assertIn("\n  -h, --help         show this text\n", p.stdout)
        self.assertEqual(subprocess.run([PACK, "-h"], capture_output=True, text=True).stdout, p.stdout)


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
        # Files whose listed size is not what reading gives, each in its
        # folder, the others left out: /proc/sys/kernel/osrelease lists 0
        # bytes and reads more (a file grown since), a sysfs file lists 4096
        # and reads a few (one that shrank).
        cases = [("/proc/sys/kernel", "osrelease", ["/[!o]*", "/o[!s]*", "/os[!r]*"]),
                 ("/sys/devices/system/cpu", "online", ["/[!o]*", "/o[!n]*"])]
        for folder, name, _ in cases:
            if not os.path.isfile(os.path.join(folder, name)):
                self.skipTest(folder + "/" + name + " is not there")
        tmp = tempfile.mkdtemp()
        out = os.path.join(tmp, "out.exe")
        for folder, name, excludes in cases:
            for options in ((), ("--zip",)):
                with self.subTest(file=name, options=options):
                    p = pack(folder, out, *options, *[a for x in excludes for a in ("--exclude", x)])
                    self.assertEqual(p.returncode, 0, p.stderr)
                    data = read_bytes(os.path.join(folder, name))
                    if name == "osrelease":
                        self.assertEqual(p.stderr, 'volpar-pack: warning - "osrelease" grew while it was packed:'
                                         ' only its first 0 bytes are stored\n')
                        stored = b""
                    else:
                        self.assertEqual(p.stderr, 'volpar-pack: warning - "online" shrank while it was packed:'
                                         ' its last %d of 4096 bytes are stored as zero bytes\n'
                                         % (4096 - len(data)))
                        stored = data + bytes(4096 - len(data))
                    if options:
                        with zipfile.ZipFile(out) as z:
                            tar = z.read(z.infolist()[0])
                    else:
                        tar = tar_of(out)
                    t = tarfile.open(fileobj=io.BytesIO(tar))
                    self.assertEqual(t.getnames(), [name])
                    self.assertEqual(t.extractfile(name).read(), stored)
                    self.assertEqual(subprocess.run([PACK, "--test", out], capture_output=True).returncode, 0)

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
        # Two clones of one repository, checked out at different times,
        # under different umasks and into folders of different names: with
        # SOURCE_DATE_EPOCH set to the commit's time, .git left out and the
        # archive's name given, the same bytes.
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
            clone = os.path.join(tmp, "clone%d" % i, ("project", "project-main")[i])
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
                    p = pack(clone, out, "--exclude", ".git", "--name", "project 1.0", *options,
                             env={"SOURCE_DATE_EPOCH": epoch})
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                    outs.append(read_bytes(out))
                self.assertEqual(outs[0], outs[1])
                # Without --name, each folder's own name.
                out = os.path.join(tmp, "unnamed.exe")
                p = pack(clones[1], out, "--exclude", ".git", *options, env={"SOURCE_DATE_EPOCH": epoch})
                self.assertEqual(p.returncode, 0)
                self.assertIn(b"project-main.tar", read_bytes(out))
                self.assertNotEqual(read_bytes(out), outs[0])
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


def numbered(dos_leaf, number):
    """The DOS name with a numeric tail made of a DOS 8.3 name."""
    base, dot, extension = dos_leaf.partition(".")
    tail = "~%d" % number
    return (base[:8 - len(tail)] + tail + dot + extension).upper()


class DosNameClashes(unittest.TestCase):
    """Names the DOS mapping turns into one DOS path: each file gets a free
    DOS name, and the SFX restores every one of them, in the host build and
    in DOSBox, with no prompt."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-pack-clash-")
        files = {"installation-notes-%03d.txt" % i: b"notes %d\n" % i for i in range(120)}
        files.update({
            "instal~1.txt": b"a name that looks like a tail\n",
            "README.TXT": b"upper\n", "ReadMe.txt": b"mixed\n", "readme.txt": b"lower\n",
            "Docs/": None, "Docs/a.txt": b"Docs a\n", "docs/": None, "docs/a.txt": b"docs a\n",
            "docs/b.txt": b"docs b\n",
            "NOTES": b"a file\n", "notes/": None, "notes/inner.txt": b"in a folder renamed\n",
            "zzz-target.txt": b"the target of an earlier link\n",
        })
        cls.folder, _ = make_folder(cls.tmp, files)
        os.symlink("zzz-target.txt", os.path.join(cls.folder, "aaa-link.txt"))
        expected = {"INSTALLA.TXT": files["installation-notes-000.txt"]}
        for i in range(1, 120):
            expected[numbered("installa.txt", i)] = files["installation-notes-%03d.txt" % i]
        expected.update({
            "INST~120.TXT": files["instal~1.txt"],
            "README.TXT": b"upper\n", "README~1.TXT": b"mixed\n", "README~2.TXT": b"lower\n",
            "DOCS/": None, "DOCS/A.TXT": b"Docs a\n", "DOCS/A~1.TXT": b"docs a\n", "DOCS/B.TXT": b"docs b\n",
            "NOTES": b"a file\n", "NOTES~1/": None, "NOTES~1/INNER.TXT": b"in a folder renamed\n",
            "ZZZ-TARG.TXT": files["zzz-target.txt"], "AAA-LINK.TXT": files["zzz-target.txt"],
        })
        cls.expected = expected
        cls.sfx = {}
        for kind, options in (("gzip", ()), ("zip", ("--zip",))):
            cls.sfx[kind] = os.path.join(cls.tmp, kind + ".exe")
            cls.packed = pack(cls.folder, cls.sfx[kind], *options)
            assert cls.packed.returncode == 0, cls.packed.stderr

    def test_warnings(self):
        stderr = self.packed.stderr
        self.assertEqual(stderr.count(" is stored as "), 119 + 1 + 2 + 1 + 1)
        for line in ['"installation-notes-001.txt" is stored as "INSTAL~1.TXT": its DOS path "installa.txt" is'
                     ' taken by "installation-notes-000.txt"',
                     '"installation-notes-010.txt" is stored as "INSTA~10.TXT"',
                     '"installation-notes-100.txt" is stored as "INST~100.TXT"',
                     '"instal~1.txt" is stored as "INST~120.TXT": its DOS path "instal~1.txt" is taken by'
                     ' "installation-notes-001.txt"',
                     '"notes/" is stored as "NOTES~1/": its DOS path "notes/" is taken by "NOTES"',
                     '2 names map to the same DOS path "Docs":\n  Docs/\n  docs/']:
            self.assertIn("volpar-pack: warning - " + line, stderr)

    def test_tails_run_out(self):
        # 10,001 names on one DOS path: the first keeps it, the next 9,999
        # take ~1 to ~9999 (the base cut to 6, 5, 4 and 3 characters), the
        # last is left out.
        tmp = tempfile.mkdtemp()
        root = os.path.join(tmp, "many")
        os.mkdir(root)
        for i in range(10001):
            open(os.path.join(root, "longname%05d.c" % i), "wb").close()
        out = os.path.join(tmp, "out.exe")
        p = pack(root, out)
        self.assertEqual((p.returncode, p.stderr.count(" is stored as ")), (0, 9999))
        self.assertTrue(p.stderr.endswith('volpar-pack: warning - leaving out "longname10000.c": its DOS path'
                                          ' "longname.c" is taken by "longname00000.c", and no DOS name with a'
                                          ' numeric tail is free\n'))
        names = tarfile.open(fileobj=io.BytesIO(tar_of(out))).getnames()
        self.assertEqual(len(names), 10000)
        self.assertEqual([names[i] for i in (0, 1, 9, 10, 99, 100, 999, 1000, 9999)],
                         ["longname00000.c", "LONGNA~1.C", "LONGNA~9.C", "LONGN~10.C", "LONGN~99.C", "LONG~100.C",
                          "LONG~999.C", "LON~1000.C", "LON~9999.C"])

    def test_host(self):
        for kind, sfx in self.sfx.items():
            with self.subTest(container=kind):
                r = run_host(sfx, keys=b"")
                self.assertEqual(r.code, 0, r.text)
                self.assertEqual(read_tree(r.folder, upper=True), self.expected)

    def test_dos(self):
        require_dosbox(self)
        for kind, sfx in self.sfx.items():
            with self.subTest(container=kind):
                r = run_dos(sfx, keys=b"")
                self.assertEqual(r.code, 0, r.text)
                # Only the folders merged are told.
                self.assertEqual(r.text.count("warning"), 1, r.text)
                self.assertIn(" Creating directory: docs \nvolpar: warning - duplicate directory name\nOK", r.text)
                self.assertEqual(read_tree(r.folder, upper=True), self.expected)


class Outputs(unittest.TestCase):
    """OUT as tar and gzip take it: a symbolic link is followed and what it
    names replaced, a FIFO and a device are written straight through, "-"
    is standard output."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-pack-out-")
        cls.folder, _ = make_folder(cls.tmp, {"a.txt": b"a\n" * 100, "big.bin": BIG, "sub/": None,
                                               "sub/b.txt": b"b\n"})
        cls.reference = {}
        for kind, options in (("gzip", ()), ("zip", ("--zip",))):
            out = os.path.join(cls.tmp, kind + ".exe")
            assert pack(cls.folder, out, *options).returncode == 0
            cls.reference[kind] = read_bytes(out)

    def test_symbolic_links(self):
        for kind, options in (("gzip", ()), ("zip", ("--zip",))):
            with self.subTest(container=kind):
                work = tempfile.mkdtemp()
                os.mkdir(os.path.join(work, "real"))
                target = os.path.join(work, "real", "setup.exe")
                with open(target, "wb") as f:
                    f.write(b"old")
                os.symlink("real/setup.exe", os.path.join(work, "link.exe"))
                os.symlink("link.exe", os.path.join(work, "link2.exe"))
                os.symlink("real/new.exe", os.path.join(work, "dangling.exe"))
                for name in ("link2.exe", "dangling.exe"):
                    p = pack(self.folder, os.path.join(work, name), *options)
                    self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertEqual(os.readlink(os.path.join(work, "link.exe")), "real/setup.exe")
                self.assertEqual(os.readlink(os.path.join(work, "link2.exe")), "link.exe")
                self.assertEqual(os.readlink(os.path.join(work, "dangling.exe")), "real/new.exe")
                self.assertEqual(read_bytes(target), self.reference[kind])
                self.assertEqual(read_bytes(os.path.join(work, "real", "new.exe")), self.reference[kind])
                self.assertEqual(sorted(os.listdir(os.path.join(work, "real"))), ["new.exe", "setup.exe"])
                # A link to a folder is refused as the folder is.
                os.symlink("real", os.path.join(work, "folder.exe"))
                p = pack(self.folder, os.path.join(work, "folder.exe"), *options)
                self.assertEqual(p.returncode, 1)
                self.assertIn("folder.exe is a folder", p.stderr)

    def test_fifo(self):
        for kind, options in (("gzip", ()), ("zip", ("--zip",))):
            with self.subTest(container=kind):
                fifo = os.path.join(tempfile.mkdtemp(), "setup.exe")
                os.mkfifo(fifo)
                got = []
                reader = threading.Thread(target=lambda: got.append(read_bytes(fifo)))
                reader.start()
                p = pack(self.folder, fifo, *options)
                reader.join(60)
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))
                self.check_streamed(kind, got[0])

    def check_streamed(self, kind, data):
        """What went into a pipe: the same bytes as a file gets for gzip; for
        zip a data descriptor after the data, which the DOS program reads."""
        if kind == "gzip":
            self.assertEqual(data, self.reference[kind])
            return
        sfx = os.path.join(tempfile.mkdtemp(), "streamed.exe")
        with open(sfx, "wb") as f:
            f.write(data)
        with zipfile.ZipFile(sfx) as z:
            info = z.infolist()[0]
            self.assertEqual(info.flag_bits & 8, 8)
            self.assertEqual(z.read(info), zipfile.ZipFile(io.BytesIO(self.reference[kind])).read(info.filename))
        r = run_host(sfx)
        self.assertEqual(r.code, 0, r.text)
        self.assertIn("(Tar-style)", r.text)
        self.assertEqual(read_tree(r.folder, upper=True),
                         {"A.TXT": b"a\n" * 100, "BIG.BIN": BIG, "SUB/": None, "SUB/B.TXT": b"b\n"})

    def test_standard_output(self):
        for kind, options in (("gzip", ()), ("zip", ("--zip",))):
            with self.subTest(container=kind, to="pipe"):
                p = subprocess.run([PACK] + list(options) + [self.folder, "-"], capture_output=True)
                self.assertEqual((p.returncode, p.stderr.decode()), (0, "-: 4 entries" + p.stderr.decode()[12:]))
                self.assertTrue(p.stderr.endswith(b" bytes in all\n"))
                self.check_streamed(kind, p.stdout)
            with self.subTest(container=kind, to="file"):
                # Redirected to a file: written over in place, as a file named.
                out = os.path.join(tempfile.mkdtemp(), "out.exe")
                with open(out, "wb") as f:
                    p = subprocess.run([PACK] + list(options) + [self.folder, "-"], stdout=f,
                                       stderr=subprocess.PIPE)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(read_bytes(out), self.reference[kind])
        # A terminal is refused before anything is written.
        import pty
        leader, follower = pty.openpty()
        try:
            p = subprocess.run([PACK, self.folder, "-"], stdout=follower, stderr=subprocess.PIPE, text=True)
        finally:
            os.close(follower)
            os.close(leader)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, "volpar-pack: error - standard output is a terminal: redirect it, or name"
                                   " the file to write\n")
        # "-" after "--" is a file name no more than before it.
        p = subprocess.run([PACK, "--", self.folder, "-"], capture_output=True)
        self.assertEqual((p.returncode, p.stdout), (0, self.reference["gzip"]))

    def test_devices(self):
        p = pack(self.folder, "/dev/null")
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))
        self.assertEqual(os.listdir(os.path.dirname(self.folder)).count("null"), 0)
        if os.path.exists("/dev/full"):
            p = pack(self.folder, "/dev/full")
            self.assertEqual(p.returncode, 1)
            self.assertIn("volpar-pack: error - cannot write /dev/full: No space left on device", p.stderr)
            self.assertFalse(os.path.isfile("/dev/full"))


class NameAndQuiet(unittest.TestCase):
    def test_name(self):
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"a.txt": b"a\n"}, name="checkout-1")
        for kind, options, line in (
                ("gzip", (), "Archive My Program 1.0 created "),
                ("zip", ("--zip",), "ZIP Archive containing My Program 1.0 created on MS-DOS platform\n")):
            with self.subTest(container=kind):
                out = os.path.join(tmp, kind + ".exe")
                p = pack(root, out, "--name", "My Program 1.0", *options, env={"SOURCE_DATE_EPOCH": "1577854800"})
                self.assertEqual((p.returncode, p.stderr), (0, ""))
                if kind == "gzip":
                    self.assertEqual(split_gzip(read_bytes(out)[len(stub_image()):])[1], b"My Program 1.0")
                else:
                    self.assertEqual(zipfile.ZipFile(out).namelist(), ["My Program 1.0"])
                listed = subprocess.run([PACK, "--list", out], capture_output=True, text=True,
                                        env=dict(os.environ, TZ="UTC0"))
                self.assertTrue(listed.stdout.startswith(line), listed.stdout)
        for bad in ("", "n" * 260):
            p = pack(root, os.path.join(tmp, "bad.exe"), "--name", bad)
            self.assertEqual(p.returncode, 1)
            self.assertIn("--name takes a name of 1 to 259 bytes", p.stderr)

    def test_quiet(self):
        tmp = tempfile.mkdtemp()
        root, _ = make_folder(tmp, {"LongFileName1.txt": b"1", "LongFileName2.txt": b"2",
                                    "LongFileName3.txt": b"3", "x" * 101 + "/": None, "...": b"dots"})
        os.symlink("missing", os.path.join(root, "dangling1"))
        os.symlink("missing", os.path.join(root, "dangling2"))
        out = os.path.join(tmp, "out.exe")
        loud = pack(root, out)
        p = pack(root, out, "--quiet")
        self.assertEqual((p.returncode, p.stdout), (0, ""))
        self.assertEqual(p.stderr,
                         "volpar-pack: warning - symbolic links to nothing, left out: 2\n"
                         "volpar-pack: warning - names that do not fit the tar header, left out: 1\n"
                         "volpar-pack: warning - names that map to no DOS name: 1\n"
                         "volpar-pack: warning - names stored under a DOS name with a numeric tail: 2\n")
        self.assertEqual(loud.stderr.count("volpar-pack: warning - "), 6)
        # Errors in full, after the counts.
        if os.path.exists("/dev/full"):
            p = pack(root, "/dev/full", "--quiet")
            self.assertEqual(p.returncode, 1)
            self.assertTrue(p.stderr.endswith("numeric tail: 2\nvolpar-pack: error - cannot write /dev/full: No"
                                              " space left on device\n"), p.stderr)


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

    def test_copy_by_hand(self):
        # The README's line that joins the stub and a .tgz on DOS, run in
        # DOSBox; the SFX it makes extracts there.
        require_dosbox(self)
        tgz = io.BytesIO()
        with tarfile.open(fileobj=tgz, mode="w:gz") as t:
            for name, data in (("hello.txt", b"hello\r\n"), ("sub/inner.txt", b"inner\r\n")):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))

        def prepare(out):
            shutil.copyfile(STUB, os.path.join(out, "volpar.exe"))
            with open(os.path.join(out, "archive.tgz"), "wb") as f:
                f.write(tgz.getvalue())

        empty = os.path.join(tempfile.mkdtemp(), "empty.exe")
        os.mkdir(os.path.join(os.path.dirname(empty), "nothing"))
        self.assertEqual(pack(os.path.join(os.path.dirname(empty), "nothing"), empty).returncode, 0)
        # The SFX made runs without a redirect of its output: DOSBox-X's
        # engine traps at the exit of a program whose output goes to a file
        # (dosbox_x.py), and lines before the program are not compared.
        # COPY's own lines go to NUL: DOSBox-X with long names words them
        # otherwise.
        r = run_dos(empty, prepare=prepare, before="copy /b volpar.exe+archive.tgz setup.exe > NUL\nsetup.exe\n")
        self.assertEqual(r.code, 0, r.text)
        files = read_tree(r.folder, upper=True)
        self.assertEqual(files["SETUP.EXE"], read_bytes(STUB) + tgz.getvalue())
        self.assertEqual((files["HELLO.TXT"], files["SUB/INNER.TXT"]), (b"hello\r\n", b"inner\r\n"))


if __name__ == "__main__":
    main()
