"""volpar-pack: the payload it writes (checked with Python's and the system's
gzip, zip and tar readers), same input same bytes, its warnings and errors,
and the round trip: pack, run the result in the host build and in DOSBox,
compare the tree it leaves with the DOS-mapped tree expected."""

import calendar
import io
import os
import random
import shutil
import struct
import subprocess
import tarfile
import tempfile
import unittest
import zipfile
import zlib

from volpar_harness import BUILD, STUB, main, read_tree, require_dosbox, run_dos, run_host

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
                    self.assertEqual(m.mode, 0o755 if rel == "big.bin" else 0o644)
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
        self.assertEqual((sig, version, flags & 0x0009, method), (0x04034B50, 20, 0, 8))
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
        long_file = "d/" + "f" * 99         # 101 bytes
        fits = "e/" + "g" * 98              # exactly 100 bytes
        long_dir = "h" * 100                # with its "/" 101 bytes: stored as 100, type flag alone
        longer_dir = "i" * 101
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
                            longer_dir + "/": None, longer_dir + "/j": b"3"}, {},
             ['leaving out "%s": its name is 101 bytes long, and the DOS program reads at most 100'
              % long_file,
              'leaving out "%s" and everything in it: its name is 101 bytes long' % longer_dir],
             ["d", "e", fits, long_dir]),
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
        cases = [
            ([], "expected a FOLDER and an OUT.EXE"),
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
                self.assertEqual(sorted(os.listdir(tmp)), ["fixture", "notmz.exe", "out.exe", "short.exe"])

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
        self.assertTrue(p.stdout.startswith("usage: volpar-pack [--zip] [--stub FILE] FOLDER OUT.EXE\n"))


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
                # With TZ=UTC0 the host file times are the DOS date and time
                # fields read as UTC: the packed time minus 7 hours, the
                # seconds rounded down to even.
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
                                         (self.times[rel] - 25200) // 2 * 2, rel)

    def test_dos(self):
        require_dosbox(self)
        for kind, sfx in self.sfx.items():
            with self.subTest(container=kind):
                self.check_run(run_dos(sfx))


if __name__ == "__main__":
    main()
