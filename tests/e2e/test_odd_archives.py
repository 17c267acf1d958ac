"""Archives made by hand the way an attacker or an unlucky user would bring
them, in both builds, each run in a fresh folder (the host runs in the
sentinel chain, the DOS runs in C:\\OUT): names with final dots, empty
components, a leading dot or control bytes; links to themselves; gzip
members damaged after the first, and a wrong ISIZE; a header without a
name; the older pax typeflag and a pax key that only hashes like "path"; a
block whose lone distance code is long. Each case lists the exit code, the
tree left and texts the output must and must not hold. The progress figure
of an entry of almost 4 GiB is shown on a terminal (a pseudo-terminal on
the host, the DOSBox console), and the abort's closing of the output file
is seen in the DOS program's own close calls (the host's in the unit
test of a full disk)."""

import os
import pty
import select
import subprocess
import tempfile
import time
import unittest

import deflate_writer as dw
import payloads
from dos_console import CTRL_C, Console, require_console
from volpar_harness import (BUILD, HOST, RootWatch, after_banner, discard, dos_outside, main, make_sfx,
                            parallel_map, read_tree, require_dosbox, run_contained, run_dos)

BAD_DATA = "\nvolpar: decompression engine error - bad compressed data.\n"
LENGTH_WARNING = "\nvolpar: warning - broken file(s), length error!\n"
CUT = "\nvolpar: warning - unexpected end of archive\n"
EMPTY_NAME = "\nvolpar: error - empty name, skipping\n"
LEFT_EMPTY = "left empty"


def member(name, data=b"", **kw):
    return payloads.tar_member(name, data, **kw)


def link(name, target, type=b"1"):
    return payloads.ustar_header(name, 0, type, link=target)


def pax(*records, type=b"x"):
    """A pax extended header of (key, value) records, by the typeflag given."""
    body = b""
    for key, value in records:
        text = b" %s=%s\n" % (key, value)
        n = len(text) + 1
        while len(b"%d" % n) + len(text) != n:
            n += 1
        body += b"%d" % n + text
    return payloads.ustar_header("PaxHeaders/x", len(body), type) + payloads.padded(body)


archive = payloads.tar_archive


def gz(tar, **kw):
    return payloads.gzip_member(tar, name=b"o.tar", **kw)


def lone_long_distance_code():
    """A gzip member whose one dynamic block has a distance code of one
    symbol 10 bits long (HDIST 0), around a small tar."""
    tar = archive(member("a.txt", b"aaaa" * 20))
    items = list(tar[:600]) + [(3, 1)] + list(tar[603:])
    w = dw.BitWriter()
    dw.dynamic_block(w, items, final=True, dist_lengths=[10])
    return payloads.gzip_member(tar, body=w.getvalue(), name=b"o.tar")


# Parts of a tar split over two gzip members: the first holds an entry but
# not the end of the archive.
FIRST = member("a.txt", b"A")
REST = member("b.txt", b"B") + bytes(1024)
CUT_IN_ENTRY = member("a.txt", b"A") + payloads.ustar_header("big.bin", 2000) + b"x" * 512
EXPECT_A = {"a.txt": b"A"}

# name, payload, keys, command line, then per build the exit code, the tree
# left (exact), texts the output holds and texts it must not hold. A DOS entry
# of None means the host's, with names in upper case.
CASES = [
    ("final dots",
     gz(archive(member("abc", b"abc data"), link("abc.", b"abc"), member("d./f", b"F"), member("e.", b"E"))),
     b"", "",
     # abc. is abc, its own target: left alone, whole, without a warning.
     (0, {"abc": b"abc data", "d/": None, "d/f": b"F", "e": b"E"},
      [" Extracting abc. OK   \n", " Extracting d./f to d/f "], [LEFT_EMPTY, "exists"]),
     None),
    ("links to themselves and to their 8.3 twins",
     gz(archive(member("x", b"X"), link("x", b"x"), link("./x", b"x"), member("longfilename.txt", b"L"),
                link("longfilenameX.txt", b"longfilename.txt"))),
     b"", "",
     (0, {"x": b"X", "longfile.txt": b"L"},
      [" Extracting x OK   \n Extracting ./x OK   \n", " Extracting longfilenameX.txt OK   \n"],
      ["exists", " Extracting x \nvolpar"]),
     None),
    ("empty components",
     gz(archive(member("x", b"X"), member("x//y", b"Y"), member("d//f", b"F"), member("//g", b"G"),
                member("h//", type=b"5"))),
     # Always, were the overwrite question asked.
     b"a", "",
     (1, {"x": b"X", "d/": None, "d/f": b"F", "g": b"G", "h/": None},
      ["\nvolpar: error - can't create file, skipping x/y ", " Extracting d/f - missing directory!",
       " Extracting /g to g OK"], ["Overwritig", "//"]),
     (1, {"X": b"X", "D/": None, "D/F": b"F", "G": b"G", "H/": None},
      ["\nvolpar: error - can't create file, skipping x/y ", " Extracting /g to g OK"],
      ["Overwritig", "//"])),
    ("names that start with dots",
     gz(archive(member("..data", b"D"), member("...x", b"X"), member("sub/..rc", b"R"))),
     b"", "",
     (0, {"_data": b"D", "_.x": b"X", "sub/": None, "sub/_rc": b"R"},
      [" Extracting ..data to _data OK", " Extracting ...x to _.x OK"], ["can't create"]),
     None),
    ("a second member without the gzip magic",
     gz(FIRST) + b"XY" + gz(REST)[2:], b"", "",
     (1, EXPECT_A, [" Extracting a.txt OK   \n" + CUT], ["b.txt"]), None),
    ("a second member of method 9",
     gz(FIRST) + gz(REST, method=9), b"", "",
     (1, EXPECT_A, [" Extracting a.txt OK   \n\nvolpar: error - unknown compression (9)\n" + CUT],
      ["b.txt"]), None),
    ("a damaged second member inside an entry",
     gz(CUT_IN_ENTRY) + b"\0" * 20, b"", "",
     (1, {"a.txt": b"A", "big.bin": b"x" * 512},
      [" Extracting big.bin \nvolpar: warning - unexpected end of archive, big.bin is incomplete\n"], []),
     None),
    ("junk after the end of the archive",
     gz(archive(FIRST)) + b"junk" + gz(REST, method=9), b"", "",
     (0, EXPECT_A, [" Extracting a.txt OK   \n"], ["volpar:"]), None),
    ("nothing after a member that does not end the archive",
     gz(FIRST), b"", "",
     (0, EXPECT_A, [" Extracting a.txt OK   \n"], ["volpar:"]), None),
    ("a wrong ISIZE in the second member",
     gz(FIRST) + gz(REST, isize=5), b"", "",
     (1, {"a.txt": b"A", "b.txt": b"B"}, [" Extracting b.txt OK   \n" + LENGTH_WARNING], ["crc32"]), None),
    ("a header with an empty name",
     gz(archive(member("a.txt", b"A"), member("", b"hidden" * 100), member("b.txt", b"B"))), b"", "",
     (1, {"a.txt": b"A", "b.txt": b"B"}, [" Extracting a.txt OK   \n" + EMPTY_NAME + " Extracting b.txt OK"],
      []), None),
    ("control bytes in names",
     gz(archive(member("\x1b[2Jclear", b"1"), member("a\rb\bc\x07d\x7f", b"2"),
                member("\x1b[1;1Hvolpar: the archive is intact", b"3"))), b"", "",
     (0, {"__2Jclea": b"1", "a_b_c_d_": b"2", "__1_1Hvo": b"3"},
      [" Extracting ?[2Jclear to __2Jclea OK", " Extracting a?b?c?d? to a_b_c_d_ OK",
       " Extracting ?[1;1Hvolpar: the archive is intact to __1_1Hvo OK"], ["\x1b", "\x07", "\x7f", "\r"]),
     None),
    ("control bytes in names, listed",
     gz(archive(member("\x1b[2Jclear", b"1"))), b"", "/L",
     (0, {}, [" 15-06-2001 08:00 ?[2Jclear to __2Jclea OK"], ["\x1b"]), None),
    ("the older pax typeflag X",
     gz(archive(pax((b"path", b"renamed.txt"), type=b"X"), member("orig.txt", b"R"))), b"", "",
     (0, {"renamed.txt": b"R"}, [" Extracting renamed.txt OK"], ["PaxHeade", "orig"]), None),
    ("a pax key that hashes like path",
     gz(archive(pax((b"pauI", b"evil.txt")), member("good.txt", b"G"),
                pax((b"path\0x", b"evil2.txt"), (b"pathx", b"evil3.txt")), member("good2.txt", b"H"))),
     b"", "",
     (0, {"good.txt": b"G", "good2.txt": b"H"}, [" Extracting good.txt OK", " Extracting good2.txt OK"],
      ["evil"]), None),
    ("a lone distance code of 10 bits",
     lone_long_distance_code(), b"", "",
     (1, {}, [BAD_DATA], ["out of memory"]), None),
]


def upper(expect):
    code, files, texts, absent = expect
    return code, {k.upper(): v for k, v in files.items()}, texts, absent


class OddArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="volpar-odd-")
        cls.paths = [make_sfx(case[1], os.path.join(folder, "o%d.exe" % i)) for i, case in enumerate(CASES)]

    def check(self, build, name, r, expect):
        code, files, texts, absent = expect
        with self.subTest(build=build, case=name):
            text = after_banner(r.text)
            self.assertEqual(read_tree(r.folder, upper=build == "dos"), files, text[-800:])
            for t in texts:
                self.assertIn(t, text)
            for t in absent:
                self.assertNotIn(t, text)
            self.assertEqual(r.code, code, text[-800:])

    def test_host(self):
        watch = RootWatch()
        for (name, _, keys, args, host, _), path in zip(CASES, self.paths):
            r, problems = run_contained(path, keys=keys, args=args.split())
            with self.subTest(build="host", case=name):
                self.assertEqual(problems, [])
            if r is not None:
                self.check("host", name, r, host)
                discard(r)
        self.assertEqual(watch.new_entries(), [])

    def test_dos(self):
        require_dosbox(self)
        results = parallel_map(lambda c: run_dos(c[1], keys=c[0][2], args=c[0][3]), list(zip(CASES, self.paths)))
        for (name, _, _, _, host, dos), r in zip(CASES, results):
            with self.subTest(build="dos", case=name):
                self.assertEqual(dos_outside(r), [])
            self.check("dos", name, r, dos or upper(host))

    def test_packer_lists_control_bytes_as_question_marks(self):
        path = self.paths[[c[0] for c in CASES].index("control bytes in names")]
        p = subprocess.run([os.path.join(BUILD, "volpar-pack"), "--list", path], capture_output=True, timeout=60)
        text = p.stdout.decode("latin-1")
        self.assertIn(" ?[2Jclear to __2Jclea OK", text)
        self.assertNotIn("\x1b", text)
        self.assertEqual(p.returncode, 0, text)


# ---- an entry of almost 4 GiB on a terminal ------------------------------------

# The largest size whose percentage divisor once wrapped to 0, and the
# largest the reader takes (pax sizes, with a few data bytes: the archive
# ends inside the entry).
HUGE_SIZES = (4294967197, 4294967295)


def huge_entry(size):
    return gz(pax((b"size", b"%d" % size)) + payloads.ustar_header("big", 0) + b"x" * 4096)


def read_pty(fd, deadline):
    out = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    return out


class HugeEntryOnATerminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="volpar-huge-")
        cls.paths = [make_sfx(huge_entry(size), os.path.join(folder, "h%d.exe" % size)) for size in HUGE_SIZES]

    def test_host_on_a_pseudo_terminal(self):
        for size, path in zip(HUGE_SIZES, self.paths):
            with self.subTest(size=size):
                folder = tempfile.mkdtemp(prefix="volpar-host-")
                master, slave = pty.openpty()
                p = subprocess.Popen([os.path.abspath(path)], executable=HOST, cwd=folder, stdin=subprocess.DEVNULL,
                                     stdout=slave, stderr=slave)
                os.close(slave)
                out = read_pty(master, time.monotonic() + 30)
                os.close(master)
                code = p.wait(30)
                text = out.decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(code, 1, text)
                self.assertIn(" Extracting big   0%", text)
                self.assertIn("unexpected end of archive, big is incomplete", text)
                with open(os.path.join(folder, "big"), "rb") as f:
                    self.assertEqual(f.read(), b"x" * 4096)

    def test_dos_console(self):
        require_console(self)
        for size, path in zip(HUGE_SIZES, self.paths):
            with self.subTest(size=size):
                console = Console(path)
                try:
                    code, screen = console.finish()
                finally:
                    console.close()
                text = "\n".join(line.rstrip() for line in screen)
                self.assertEqual(code, 1, text)
                self.assertIn(" Extracting big   0%", text)
                self.assertIn("unexpected end of archive, big is incomplete", text)
                with open(os.path.join(console.out, "BIG"), "rb") as f:
                    self.assertEqual(f.read(), b"x" * 4096)


# ---- the abort closes the output file -------------------------------------------


class AbortClosesTheFile(unittest.TestCase):
    def test_dos_ctrl_c_inside_a_file(self):
        # Ctrl-C (through the helper that issues INT 23h as DOS does) while
        # big.bin is written: besides small.txt's, the program closes
        # big.bin itself before it exits, so DOS's own clean-up at the exit
        # is not what keeps the file whole. CLOSELOG.COM logs the closes.
        require_console(self)
        big = os.urandom(1000000)
        tar = archive(member("small.txt", b"small"), member("big.bin", big))
        folder = tempfile.mkdtemp(prefix="volpar-abort-")
        path = make_sfx(gz(tar, level=1), os.path.join(folder, "abort.exe"))
        console = Console(path, before=[(os.path.join(BUILD, "ctrlc.com"), "CTRLC.COM"),
                                        (os.path.join(BUILD, "closelog.com"), "CLOSELOG.COM")],
                          after="C:\\CLOSELOG.COM C:\\CLOSE.LOG\r\n", cycles="fixed 20000", timeout=120)
        try:
            console.wait_text(r"(?m)^ Extracting big\.bin +([1-9]\d)%$", "big.bin a tenth written")
            console.type(CTRL_C)
            code, screen = console.finish()
        finally:
            console.close()
        self.assertEqual(code, 2, "\n".join(screen))
        with open(os.path.join(console.root, "CLOSE.LOG"), "rb") as f:
            log = f.read()
        calls = int.from_bytes(log[:2], "little")
        handles = [int.from_bytes(log[2 + 6 * n:4 + 6 * n], "little") for n in range(calls)]
        self.assertEqual(len(handles), 2, handles)
        self.assertEqual(handles[0], handles[1])
        with open(os.path.join(console.out, "BIG.BIN"), "rb") as f:
            kept = f.read()
        self.assertGreater(len(kept), 0)
        self.assertEqual(kept, big[:len(kept)])


if __name__ == "__main__":
    main()
