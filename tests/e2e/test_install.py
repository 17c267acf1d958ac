"""Installing and shipping volpar-pack: `cmake --install` into a prefix, the
Debian package that cpack makes, and the Windows build (tools/build-windows.sh)
under wine. Each packs folders into the very bytes build/volpar-pack writes
for them; the installed one's SFX extracts in the host build and in DOSBox."""

import gzip
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zipfile

from volpar_harness import (BUILD, HOST_ONLY, ON_CI, SOURCE, STUB, main, read_tree, require_dosbox,
                            run_dos, run_host)
from test_pack import checked_sfx_files

PACK = os.path.join(BUILD, "volpar-pack")
DEMO = os.path.join(SOURCE, "demo", "folder")
STAMP = 1300000001  # 2011-03-13, an odd second

with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
    VERSION = re.search(r"^project\(volpar VERSION ([0-9.]+)", f.read(), re.M).group(1)


def require(test, tool, package):
    """Fails on CI, skips elsewhere, when tool is not installed."""
    if shutil.which(tool) is None:
        message = "%s is not installed (Debian package %s; tools/install-deps.sh)" % (tool, package)
        if ON_CI:
            test.fail(message)
        test.skipTest(message)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def reference(folder, *options, env=None):
    """What build/volpar-pack writes for folder: (SFX bytes, stderr)."""
    out = os.path.join(tempfile.mkdtemp(prefix="volpar-ref-"), "ref.exe")
    p = run([PACK, "--stub", STUB] + list(options) + [folder, out], env=dict(os.environ, **(env or {})))
    assert p.returncode == 0, p.stderr
    return read_bytes(out), p.stderr


def make_folder(parent, name, files):
    """files: {relative path: bytes, or None for a directory}; every entry
    gets the time STAMP."""
    root = os.path.join(parent, name)
    os.makedirs(root)
    for rel, data in files.items():
        path = os.path.join(root, rel)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    for top, dirs, names in os.walk(root):
        for n in dirs + names:
            os.utime(os.path.join(top, n), (STAMP, STAMP))
    return root


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-install-")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        p = run(["cmake", "--install", BUILD, "--prefix", cls.prefix])
        assert p.returncode == 0, p.stdout + p.stderr
        cls.packer = os.path.join(cls.prefix, "bin", "volpar-pack")

    def test_files_in_place(self):
        self.assertTrue(os.access(self.packer, os.X_OK))
        self.assertEqual(read_bytes(os.path.join(self.prefix, "share", "volpar", "volpar.exe")), read_bytes(STUB))
        doc = os.path.join(self.prefix, "share", "doc", "volpar")
        self.assertEqual(read_bytes(os.path.join(doc, "README.md")), read_bytes(os.path.join(SOURCE, "README.md")))
        self.assertTrue(read_bytes(os.path.join(doc, "copyright")).startswith(
            b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        # Compressed by gzip -9n: no name, no time.
        for path in (os.path.join(doc, "changelog.Debian.gz"),
                     os.path.join(self.prefix, "share", "man", "man1", "volpar-pack.1.gz")):
            with self.subTest(path=path):
                data = read_bytes(path)
                self.assertEqual((data[:4], data[4:8], data[8]), (b"\x1f\x8b\x08\x00", bytes(4), 2))
        self.assertTrue(gzip.decompress(read_bytes(os.path.join(doc, "changelog.Debian.gz"))).startswith(
            ("volpar (%s-1) unstable; urgency=medium\n" % VERSION).encode()))
        # The manual page, in the version built, read by man without a warning.
        page = os.path.join(self.prefix, "share", "man", "man1", "volpar-pack.1.gz")
        self.assertIn(('"volpar %s"' % VERSION).encode(), gzip.decompress(read_bytes(page)).splitlines()[0])
        if shutil.which("man"):
            p = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            for option in ("--exclude PATTERN", "--mtime SECONDS", "SOURCE_DATE_EPOCH", "--version"):
                self.assertIn(option, p.stdout)
        # The source page reads right as it is; the build's names the version.
        source_page = os.path.join(SOURCE, "tools", "volpar-pack", "volpar-pack.1")
        built_page = os.path.join(BUILD, "doc", "volpar-pack.1")
        self.assertIn(('"volpar %s"' % VERSION).encode(), read_bytes(built_page).splitlines()[0])
        self.assertEqual(read_bytes(built_page).replace(('"volpar %s"' % VERSION).encode(), b'"volpar"'),
                         read_bytes(source_page))
        if shutil.which("man"):
            p = run(["man", "--warnings", "-l", source_page], env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            self.assertNotIn("@", p.stdout)
            self.assertIn("--keep-names", p.stdout)
        help_text = run([self.packer, "--help"]).stdout
        self.assertIn("volpar.exe beside volpar-pack", help_text)
        self.assertIn("share/volpar/volpar.exe", help_text)

    def test_demo_extracts(self):
        # No --stub, run from an unrelated folder: the stub in share/volpar.
        out = os.path.join(self.tmp, "OUT.EXE")
        p = run([self.packer, DEMO, out], cwd=self.tmp)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertEqual(read_bytes(out), reference(DEMO)[0])
        host = run_host(out)
        self.assertEqual(host.code, 0, host.text)
        files = read_tree(host.folder, upper=True)
        self.assertEqual(len([n for n, data in files.items() if data is not None]), 10)
        if not HOST_ONLY:
            require_dosbox(self)
            dos = run_dos(out)
            self.assertEqual(dos.code, 0, dos.text)
            self.assertEqual(read_tree(dos.folder, upper=True), files)

    def test_stub_lookup_order(self):
        # A stub beside the packer wins over share/volpar (this one carries
        # bytes after its image, which the packer reports); with neither,
        # the error names both places.
        bin_dir = os.path.join(self.tmp, "order", "bin")
        share = os.path.join(self.tmp, "order", "share", "volpar")
        os.makedirs(bin_dir)
        os.makedirs(share)
        packer = shutil.copy(self.packer, bin_dir)
        folder = make_folder(self.tmp, "small", {"a.txt": b"a\n"})
        out = os.path.join(self.tmp, "order.exe")
        missing = run([packer, folder, out])
        self.assertEqual(missing.returncode, 1)
        self.assertIn(os.path.join(bin_dir, "volpar.exe"), missing.stderr)
        self.assertIn(os.path.join(self.tmp, "order", "share", "volpar", "volpar.exe"), missing.stderr)
        shutil.copy(STUB, share)
        self.assertEqual(run([packer, folder, out]).stderr, "")
        with open(os.path.join(bin_dir, "volpar.exe"), "wb") as f:
            f.write(read_bytes(STUB) + b"extra")
        p = run([packer, folder, out])
        self.assertEqual(p.returncode, 0)
        self.assertIn(os.path.join(bin_dir, "volpar.exe") + " holds 5 bytes after its image", p.stderr)


class DebianPackage(unittest.TestCase):
    def setUp(self):
        require(self, "dpkg-deb", "dpkg")
        require(self, "dpkg-shlibdeps", "dpkg-dev")
        if not hasattr(DebianPackage, "deb"):
            tmp = tempfile.mkdtemp(prefix="volpar-deb-")
            p = run(["cpack", "-B", tmp], cwd=BUILD)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            arch = run(["dpkg", "--print-architecture"]).stdout.strip()
            DebianPackage.tmp = tmp
            DebianPackage.deb = os.path.join(tmp, "volpar_%s-1_%s.deb" % (VERSION, arch))
            self.assertTrue(os.path.exists(self.deb), os.listdir(tmp))

    def test_lintian_clean(self):
        # Neither errors nor warnings (information tags aside).
        require(self, "lintian", "lintian")
        p = run(["lintian", self.deb])
        tags = [line for line in p.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], p.stdout)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(run(["dpkg-deb", "-f", self.deb, "Maintainer"]).stdout.strip(),
                         "Volpar developers <volpar-dev@lists.volpar.org>")

    def test_deb(self):
        tmp, deb = self.tmp, self.deb
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libc6", "libstdc++6"):
            self.assertIn(library + " (>=", depends)
        root = os.path.join(tmp, "root")
        p = run(["dpkg-deb", "-x", deb, root])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read_bytes(os.path.join(root, "usr", "share", "volpar", "volpar.exe")), read_bytes(STUB))
        for path in ("share/man/man1/volpar-pack.1.gz", "share/doc/volpar/copyright",
                     "share/doc/volpar/changelog.Debian.gz"):
            self.assertTrue(os.path.isfile(os.path.join(root, "usr", path)), path)
        out = os.path.join(tmp, "demo.exe")
        p = run([os.path.join(root, "usr", "bin", "volpar-pack"), DEMO, out], cwd=tmp)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        self.assertEqual(read_bytes(out), reference(DEMO)[0])


# Names the Windows build reads through the wide-character API and stores as
# UTF-8, a DOS device name ("aux.c" is a file, not AUX), a collision that
# both packers warn about alike, and data enough for several blocks of each
# kind from the compressor.
_rng = random.Random(15)
UNICODE_FILES = {
    "mixed.bin": b"".join(_rng.randbytes(_rng.randrange(1, 3000)) + b"repeated text %d\n" % i * _rng.randrange(1, 40)
                          for i in range(300)),
    "café.txt": b"caf\xc3\xa9\n",
    "日本語/": None,
    "日本語/テキスト.txt": b"text\n" * 40,
    "Ünïcödé/aux.c": b"int aux;\n",
    "LongFileName1.txt": b"1",
    "LongFileName2.txt": b"2",
    "empty/": None,
}


def windows_path(path):
    """The Windows spelling of a host path under wine: drive Z:, backslashes."""
    return "Z:" + path.replace("/", "\\")


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-windows-")
        cls.env = dict(os.environ, WINEPREFIX=os.path.join(cls.tmp, "wineprefix"), WINEDEBUG="-all",
                       LC_ALL="C.UTF-8")  # wine reads file names and arguments in the locale's encoding
        cls.env.pop("DISPLAY", None)
        cls.out = os.path.join(cls.tmp, "build-windows")
        cls.unicode_folder = make_folder(cls.tmp, "données", UNICODE_FILES)
        # An executable file: stored 0644 by both packers.
        os.chmod(os.path.join(cls.unicode_folder, "mixed.bin"), 0o755)

    @classmethod
    def tearDownClass(cls):
        # The wine prefix takes hundreds of MB: its server stopped, it goes.
        if os.path.isdir(cls.env["WINEPREFIX"]):
            subprocess.run(["wineserver", "-k"], env=cls.env, capture_output=True, timeout=60)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        if HOST_ONLY:
            self.skipTest("host-only run")
        require(self, "x86_64-w64-mingw32-g++", "mingw-w64")
        require(self, "wine", "wine")
        if not hasattr(Windows, "zip_path"):
            p = run(["bash", os.path.join(SOURCE, "tools", "build-windows.sh"), self.out],
                    env=dict(os.environ, VOLPAR_STUB_EXE=STUB), cwd=SOURCE)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            Windows.zip_path = os.path.join(self.out, "volpar-%s-win64.zip" % VERSION)
            # The prefix made once, so the first run below does not wait for it.
            p = run(["wineboot", "-i"], env=self.env, timeout=600)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def wine(self, exe, *args, cwd=None, env=None):
        p = subprocess.run(["wine", exe] + list(args), capture_output=True, env=dict(self.env, **(env or {})),
                           cwd=cwd or self.tmp, timeout=300)
        return p.returncode, p.stderr.decode("utf-8").replace("\r\n", "\n")

    def test_options(self):
        # Each option gives the Linux packer's bytes and warnings; the folder
        # has an executable file and a file that is modified later than the
        # --mtime time, and a deep DOS path.
        exe = os.path.join(self.out, "volpar-pack.exe")
        folder = make_folder(self.tmp, "options", {
            "run.sh": b"#!/bin/sh\n", ".git/": None, ".git/HEAD": b"ref\n", "src/": None, "src/a.c": b"a\n",
            "src/a.o": b"\x7fELF", "docs/": None, "docs/notes.txt": b"notes\n",
            "a1234567/b1234567/c1234567/d1234567/e1234567/f1234567/g1234567/long.txt": b"deep\n"})
        os.chmod(os.path.join(folder, "run.sh"), 0o755)
        os.utime(os.path.join(folder, "docs", "notes.txt"), (STAMP + 10 ** 6, STAMP + 10 ** 6))
        cases = [
            # title, options, environment
            ("exclude", ["--exclude", ".git", "--exclude=src/*.o"], {}),
            ("exclude a directory, mtime", ["--exclude", "docs/", "--mtime", str(STAMP - 100)], {}),
            ("SOURCE_DATE_EPOCH, zip", ["--zip"], {"SOURCE_DATE_EPOCH": str(STAMP + 50)}),
        ]
        for i, (title, options, env) in enumerate(cases):
            with self.subTest(case=title):
                out = os.path.join(self.tmp, "options%d.exe" % i)
                code, stderr = self.wine(exe, *options, windows_path(folder), windows_path(out), env=env)
                self.assertEqual(code, 0, stderr)
                expected, expected_stderr = reference(folder, *options, env=env)
                self.assertEqual(read_bytes(out), expected)
                self.assertEqual(stderr, expected_stderr)
                self.assertIn("of 71 characters: DOS may refuse paths longer than 64", stderr)
        p = subprocess.run(["wine", exe, "--version"], capture_output=True, env=self.env, timeout=300)
        self.assertEqual((p.returncode, p.stdout.replace(b"\r\n", b"\n")),
                         (0, ("volpar-pack %s\n" % VERSION).encode()))
        # A folder as OUT: refused, left as it was.
        target = os.path.join(self.tmp, "folder.exe")
        os.mkdir(target)
        code, stderr = self.wine(exe, windows_path(folder), windows_path(target))
        self.assertEqual(code, 1)
        self.assertIn("volpar-pack: error - %s is a folder" % windows_path(target), stderr)
        self.assertEqual(os.listdir(target), [])

    def test_list_and_test(self):
        # The Linux packer's output and exit code for each SFX, CR LF aside;
        # one SFX under a name outside ASCII.
        exe = os.path.join(self.out, "volpar-pack.exe")
        sfx = checked_sfx_files(tempfile.mkdtemp(dir=self.tmp))
        sfx["gzip", "non-ASCII name"] = os.path.join(self.tmp, "données.exe")
        shutil.copyfile(sfx["gzip", "intact"], sfx["gzip", "non-ASCII name"])
        env = dict(self.env)
        env.pop("TZ", None)
        for option in ("--list", "--test"):
            for (kind, state), path in sfx.items():
                with self.subTest(option=option, container=kind, state=state):
                    linux = subprocess.run([PACK, option, path], capture_output=True, env=env)
                    p = subprocess.run(["wine", exe, option, windows_path(path)], capture_output=True, env=env,
                                       cwd=self.tmp, timeout=300)
                    self.assertEqual((p.returncode, p.stdout.replace(b"\r\n", b"\n"), p.stderr),
                                     (linux.returncode, linux.stdout, b""))
                    self.assertEqual(linux.returncode, 0 if state in ("intact", "non-ASCII name") else 1)

    def test_ctrl_c_while_writing(self):
        # wine turns SIGINT into a Ctrl-C event for the program: its handler
        # removes the temporary file and OUT keeps its old bytes.
        exe = os.path.join(self.out, "volpar-pack.exe")
        work = os.path.join(self.tmp, "ctrl-c")
        folder = make_folder(work, "big", {"noise.bin": random.Random(5).randbytes(16 << 20)})
        out = os.path.join(work, "OUT.EXE")
        with open(out, "wb") as f:
            f.write(b"old")
        p = subprocess.Popen(["wine", exe, windows_path(folder), windows_path(out)], env=self.env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(60000):
            if p.poll() is not None or any(n.startswith("OUT.EXE.") for n in os.listdir(work)):
                break
            time.sleep(0.001)
        self.assertIsNone(p.poll(), "the packer ended before its output was seen being written")
        os.kill(p.pid, signal.SIGINT)
        stdout, _ = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 0xC000013A & 0xFF)  # STATUS_CONTROL_C_EXIT, as wine passes it on
        self.assertEqual(stdout, b"")
        self.assertEqual(read_bytes(out), b"old")
        self.assertEqual(sorted(os.listdir(work)), ["OUT.EXE", "big"])

    def test_static_and_zipped(self):
        p = run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(self.out, "volpar-pack.exe")])
        dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", p.stdout)}
        self.assertTrue(dlls, p.stdout)
        self.assertLessEqual(dlls, {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll", "ntdll.dll"})
        top = "volpar-%s-win64/" % VERSION
        with zipfile.ZipFile(self.zip_path) as z:
            names = sorted(n for n in z.namelist() if not n.endswith("/"))
            self.assertEqual(names, [top + "README.md", top + "volpar-pack.exe", top + "volpar.exe"])
            self.assertEqual(z.read(top + "volpar.exe"), read_bytes(STUB))
            self.assertEqual(z.read(top + "volpar-pack.exe"), read_bytes(os.path.join(self.out, "volpar-pack.exe")))

    def test_same_bytes_as_linux(self):
        # The packer from the zip, with the stub beside it and no --stub.
        unpacked = os.path.join(self.tmp, "unzipped")
        with zipfile.ZipFile(self.zip_path) as z:
            z.extractall(unpacked)
        exe = os.path.join(unpacked, "volpar-%s-win64" % VERSION, "volpar-pack.exe")
        uni = self.unicode_folder
        cases = [
            # title, folder as Windows sees it, working folder, options, host folder
            ("drive letter, backslashes, trailing separator", windows_path(DEMO) + "\\", None, (), DEMO),
            ("relative path with a forward slash, zip payload", "demo/folder", SOURCE, ("--zip",), DEMO),
            ("non-ASCII names", windows_path(uni), None, (), uni),
            ("non-ASCII names, zip payload, trailing slash", windows_path(uni) + "/", None, ("--zip",), uni),
        ]
        for i, (title, folder, cwd, options, host_folder) in enumerate(cases):
            with self.subTest(case=title):
                out = os.path.join(self.tmp, "win%d.exe" % i)
                code, stderr = self.wine(exe, *options, folder, windows_path(out), cwd=cwd)
                self.assertEqual(code, 0, stderr)
                expected, expected_stderr = reference(host_folder, *options)
                self.assertEqual(read_bytes(out), expected)
                self.assertEqual(stderr, expected_stderr)

    def test_output_inside_the_folder(self):
        # Packed once on Linux, then on Windows over that file: both leave it out.
        folder = make_folder(self.tmp, "inside", {"a.txt": b"a\n", "b/c.txt": b"c\n"})
        out = os.path.join(folder, "SETUP.EXE")
        p = run([PACK, "--stub", STUB, folder, out])
        self.assertEqual(p.returncode, 0, p.stderr)
        linux, inode = read_bytes(out), os.stat(out).st_ino
        # Named in another case: the same file to Windows.
        code, stderr = self.wine(os.path.join(self.out, "volpar-pack.exe"), windows_path(folder) + "\\",
                                 windows_path(os.path.join(folder, "setup.exe")))
        self.assertEqual(code, 0, stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["SETUP.EXE", "a.txt", "b"])
        self.assertNotEqual(os.stat(out).st_ino, inode)  # written anew
        self.assertEqual(read_bytes(out), linux)

    def test_outputs(self):
        # Standard output into a pipe and into a file, the NUL device, and
        # names that clash on DOS: the Linux packer's bytes and warnings.
        exe = os.path.join(self.out, "volpar-pack.exe")
        folder = make_folder(self.tmp, "outputs", {"Read Me.txt": b"1\n", "read me.txt": b"2\n",
                                                   "install-guide.txt": b"3\n", "install-notes.txt": b"4\n",
                                                   "sub/": None, "sub/a": b"a\n"})
        for options in ((), ("--zip",), ("--keep-names", "--quiet")):
            with self.subTest(options=options, to="pipe"):
                p = subprocess.run(["wine", exe] + list(options) + [windows_path(folder), "-"], capture_output=True,
                                   env=self.env, cwd=self.tmp, timeout=300)
                linux = subprocess.run([PACK, "--stub", STUB] + list(options) + [folder, "-"], capture_output=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout, linux.stdout)
                self.assertEqual(p.stderr.decode().replace("\r\n", "\n").replace(windows_path(folder), folder)
                                 .replace("-: ", ""), linux.stderr.decode().replace("-: ", ""))
            with self.subTest(options=options, to="file"):
                out = os.path.join(self.tmp, "stdout.exe")
                with open(out, "wb") as f:
                    p = subprocess.run(["wine", exe] + list(options) + [windows_path(folder), "-"], stdout=f,
                                       stderr=subprocess.PIPE, env=self.env, cwd=self.tmp, timeout=300)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(read_bytes(out), reference(folder, *options)[0])
        work = tempfile.mkdtemp(dir=self.tmp)
        code, stderr = self.wine(exe, windows_path(folder), "NUL", cwd=work)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(os.listdir(work), [])

    def test_errors(self):
        exe = os.path.join(self.out, "volpar-pack.exe")
        missing = windows_path(os.path.join(self.tmp, "missing"))
        cases = [
            ([missing, "x.exe"], "volpar-pack: error - cannot read the folder " + missing),
            ([windows_path(DEMO), windows_path(os.path.join(self.tmp, "no", "such", "x.exe"))],
             "volpar-pack: error - cannot find "),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, stderr = self.wine(exe, *args)
                self.assertEqual(code, 1)
                self.assertIn(message, stderr)


if __name__ == "__main__":
    main()
