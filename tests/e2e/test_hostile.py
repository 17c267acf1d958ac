"""Hostile archives, in both builds: names that try to climb out of the
current folder ("..", a leading "/", drive letters, backslashes), DOS device
names, 100-byte names, symbolic and hard links aimed outside, a size that
runs past the end, garbage in the number fields, a checksum-valid header full
of junk, an empty payload and payloads that are only a container header.
Every run ends by itself with the files and exit code listed, nothing lands
outside the run's folder (the host runs sit in a sentinel chain, the DOS
runs in C:\\OUT), and no name reaches / or the temporary folder."""

import os
import random
import tempfile
import unittest

import payloads
from payloads import MTIME
from volpar_harness import (RootWatch, after_banner, discard, dos_outside, main, make_sfx,
                            parallel_map, read_tree, require_dosbox, run_contained, run_dos)

MARK = "vpesc"  # in every name that aims outside, to look for afterwards
E = b"escaped?"

NO_PAYLOAD = "\nvolpar: error - no valid compressed data following sfx code.\n"
BAD_DATA = "\nvolpar: decompression engine error - bad compressed data.\n"
CRC_WARNING = "\nvolpar: warning - broken file(s), crc32 error!\n"
NO_DIRECTORY = "\nvolpar: error - unable to create directory\n"
BAD_HEADER = "\nvolpar: warning - possibly invalid tar archive, skip to next block (Y/N/A/Q) A\bA"
SEARCHING = "\nvolpar: searching for valid tar header ..."
TOO_LARGE = "\nvolpar: error - file too large, skipping "


def cant_create(path):
    return "\nvolpar: error - can't create file, skipping %s OK   \n" % path


def incomplete(path):
    return "\nvolpar: warning - unexpected end of archive, %s is incomplete\n" % path


# ---- archives --------------------------------------------------------------------


def header(name, size=0, type=b"0", link=b"", fields=None):
    """A ustar header; fields maps an offset to bytes laid over it before
    the checksum is set."""
    return payloads.ustar_header(name, size, type, link=link, fields=fields)


def member(name, data=b"", **kw):
    return header(name, len(data), **kw) + payloads.padded(data)


archive = payloads.tar_archive


def gzip_payload(tar):
    return payloads.gzip_member(tar, name=b"h.tar")


def junk_header(seed):
    """512 random bytes (a non-zero first one) with a right checksum."""
    block = bytearray(random.Random(seed).randbytes(512))
    block[0] |= 1
    return payloads.seal(block)


def deep(component, count, last=""):
    return component * count + last


def tree(*paths, data=E):
    """A tree as read_tree gives it: directories end in "/"."""
    return {p: (None if p.endswith("/") else data) for p in paths}


def chain(component, count):
    """The directories component, component/component, ... count deep."""
    return tree(*(component * n for n in range(1, count + 1)))


GARBAGE = archive(
    member("a.txt", b"A"),
    # No octal digit in size and time: an empty file of 1970; its data block
    # then fails as a header.
    header("b.txt", fields={124: b"zzzzzzzzzzz\0", 136: b"99999999999\0"}), b"B" * 512,
    # Blanks before the digits, and no terminator.
    header("e.txt", fields={124: b"   7        "}) + b"E" * 7 + bytes(505),
    member("f.txt", b"F"),
    # Twelve digits with no terminator: 64 GiB, passed over, so the entry
    # takes the rest of the archive.
    header("c.txt", fields={124: b"777777777777"}), b"C" * 512)

# ---- the cases -------------------------------------------------------------------
#
# name, payload, then per build the exit code, the tree left (exact, or with
# "..." among its keys: at least these), and texts the output must hold. A
# DOS entry of None means the host's, with names in upper case.

CASES = [
    ("names with ..",
     gzip_payload(archive(member("../vpesc1", E), member("../../../../vpesc2", E),
                          member("a/../../vpesc3", E), member("./../vpesc4", E), member("..", E),
                          member("../"), member("x/..", E), member("../" * 33 + "v", E))),
     (0, dict(tree("vpesc1", "vpesc2", "a/", "a/vpesc3", "vpesc4", "x/", "v")),
      [" Extracting ../vpesc1 to ./vpesc1 OK", " Extracting ../../../../vpesc2 to ././././vpesc2 OK",
       " Extracting .. to . \nvolpar: file . exists - overwrite [YNASRQ] Y\bS\n Skipping . OK   \n"
       " Extracting x/.. to x/.", "to " + "./" * 33 + "v OK"]),
     # DOS will not make a file named "."; "x/." names the file X there.
     (1, dict(tree("VPESC1", "VPESC2", "A/", "A/VPESC3", "VPESC4", "X", "V")),
      [cant_create(".")])),
    ("a leading /",
     gzip_payload(archive(member("/tmp/vpesc5", E), member("//vpesc6", E), member("/"),
                          member("/.", E), member("ok.txt", b"ok"))),
     (1, dict(tree("tmp/", "tmp/vpesc5", "vpesc6"), **{"ok.txt": b"ok"}),
      # The directory "/" names the extraction folder itself: no line.
      [" Extracting /tmp/vpesc5 to tmp/vpesc5 - missing directory!",
       "to vpesc6 OK   \n Extracting /. to  - missing directory!", cant_create("")]),
     None),
    ("drive letters",
     gzip_payload(archive(member("c:vpesc7", E), member("C:/vpesc8", E), member("c:\\vpesc9", E),
                          member("d:..\\vpesc10", E))),
     (0, tree("c_vpesc7", "C_/", "C_/vpesc8", "c__vpesc", "d_._vp"), [" Extracting c:vpesc7 to c_vpesc7 OK"]),
     None),
    ("backslashes",
     gzip_payload(archive(member("\\vpesc11", E), member("..\\..\\vpesc12", E), member("\\\\srv\\share\\x", E))),
     # A name that would begin with a dot has "_" for it.
     (0, tree("_vpesc11", "__._vp", "__srv_sh"), [" Extracting \\vpesc11 to _vpesc11 OK"]),
     None),
    ("device names",
     gzip_payload(archive(*(member(n, b"dev") for n in (
         "con", "AUX.TXT", "nul", "prn.c", "com1", "lpt9.txt", "clock$", "CON/x", "a/nul", "Com9.x",
         "lpt1.", "aux.c/y")))),
     (0, tree("_on", "_UX.TXT", "_ul", "_rn.c", "_om1", "_pt9.txt", "_lock$", "_ON/", "_ON/x", "a/",
              "a/_ul", "_om9.x", "_pt1", "_ux.c/", "_ux.c/y", data=b"dev"),
      [" Extracting con to _on OK", " Extracting clock$ to _lock$ OK"]),
     # DOS names are one case: the file _ON stands where the directory
     # _ON should go.
     (1, tree("_ON", "_UX.TXT", "_UL", "_RN.C", "_OM1", "_PT9.TXT", "_LOCK$", "A/", "A/_UL",
              "_OM9.X", "_PT1", "_UX.C/", "_UX.C/Y", data=b"dev"),
      [" Creating directory: _ON " + NO_DIRECTORY, cant_create("_ON/x")])),
    ("100-byte names",
     gzip_payload(archive(member("n" * 100, b"full", fields={100: b"7777777\0"}),
                          member(deep("abcdefgh/", 11, "x"), b"deep"),
                          member(deep("d/", 50)),
                          member(deep("q/", 49, "z"), b"deep"),
                          member("after.txt", b"after"))),
     # A directory entry makes its missing parents as a file does.
     (0, dict(chain("abcdefgh/", 11), **chain("q/", 49), **chain("d/", 50), **{
         "nnnnnnnn": b"full", deep("abcdefgh/", 11, "x"): b"deep", deep("q/", 49, "z"): b"deep",
         "after.txt": b"after"}),
      [" Extracting %s to nnnnnnnn OK" % ("n" * 100),
       " Creating directory: %s - missing directory!\n" % deep("d/", 49, "d"),
       " Directories created, extracting %s OK   \n" % deep("d/", 49, "d")]),
     # DOSBox makes no path longer than 80 characters.
     (1, dict(chain("ABCDEFGH/", 8), **chain("Q/", 38), **{
         "NNNNNNNN": b"full", "AFTER.TXT": b"after", "...": None}),
      [cant_create(deep("abcdefgh/", 11, "x")), cant_create(deep("q/", 49, "z"))])),
    ("links aimed outside",
     gzip_payload(archive(member("sym", type=b"2", link=b"../../vpesc13"),
                          member("hard", type=b"1", link=b"/etc/passwd"),
                          member("up", type=b"2", link=b".."), member("up/vpesc14", E),
                          member("abs", type=b"2", link=b"/tmp"), member("abs/vpesc15", E))),
     # Each link is an empty file, so nothing goes through it.
     (1, tree("sym", "hard", "up", "abs", data=b""),
      [" Creating directory: up " + NO_DIRECTORY + "OK\n Directories created, extracting up/vpesc14 "
       + cant_create("up/vpesc14")]),
     # A directory over a file fails in both builds.
     (1, tree("SYM", "HARD", "UP", "ABS", data=b""),
      [" Creating directory: up " + NO_DIRECTORY + "OK\n Directories created, extracting up/vpesc14 "
       + cant_create("up/vpesc14")])),
    ("a size past the end",
     gzip_payload(member("first.txt", b"first") + header("big.bin", 0o77777777777) + b"x" * 1000),
     # 8 GiB: no DOS file holds it; its data is passed over to the end.
     (1, {"first.txt": b"first"}, [" Extracting big.bin " + TOO_LARGE + incomplete("big.bin")]),
     None),
    ("garbage in the number fields", gzip_payload(GARBAGE),
     (1, {"a.txt": b"A", "b.txt": b"", "e.txt": b"E" * 7, "f.txt": b"F"},
      [" Extracting b.txt OK   \n" + BAD_HEADER + SEARCHING + " Extracting e.txt OK",
       " Extracting c.txt " + TOO_LARGE + incomplete("c.txt")]),
     None),
    ("checksum-valid junk",
     gzip_payload(archive(member("a.txt", b"A"), junk_header(1), junk_header(2), junk_header(3),
                          member("z.txt", b"Z"))),
      # The junk names, mapped, stay below the folder; DOS takes none of
     # them. The second header's size field starts with a byte that has its
     # high bit set: a base-256 size far past 4 GiB, passed over to the end.
     (1, {"a.txt": b"A", "...": None}, [TOO_LARGE + "\nvolpar: warning - unexpected end of archive"]),
     (1, {"A.TXT": b"A"}, [NO_DIRECTORY, TOO_LARGE])),
    ("a 0-byte payload", b"", (255, {}, [NO_PAYLOAD]), None),
    ("only a gzip header",
     payloads.gzip_header(name=b"h.tar"),
     (1, {}, ["Archive h.tar created ", BAD_DATA + CRC_WARNING]), None),
    ("only a zip local header",
     b"PK\3\4\x14\0\0\0\x08\0" + bytes(16) + b"\5\0\0\0h.tar",
     # Nothing decoded matches the stored CRC-32 of 0.
     (1, {}, ["ZIP Archive containing h.tar created ", BAD_DATA]), None),
]


def upper(expect):
    code, files, texts = expect
    return code, {k.upper(): v for k, v in files.items()}, texts


class Hostile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp(prefix="volpar-hostile-")
        cls.paths = [make_sfx(case[1], os.path.join(folder, "h%d.exe" % i)) for i, case in enumerate(CASES)]

    def check(self, build, name, r, expect):
        code, files, texts = expect
        got = read_tree(r.folder, upper=build == "dos")
        with self.subTest(build=build, case=name):
            text = after_banner(r.text)
            if "..." in files:
                self.assertLessEqual({k: v for k, v in files.items() if k != "..."}.items(), got.items())
            else:
                self.assertEqual(got, files)
            for t in texts:
                self.assertIn(t, text)
            self.assertEqual(r.code, code, text[-500:])
            if code != 0:
                self.assertIn("\nvolpar: ", text)

    def test_host(self):
        watch = RootWatch()
        for (name, _, host, _), path in zip(CASES, self.paths):
            r, problems = run_contained(path)
            with self.subTest(build="host", case=name):
                self.assertEqual(problems, [])
            if r is not None:
                self.check("host", name, r, host)
                discard(r)
        self.assertEqual(watch.new_entries(), [])
        self.assertEqual([n for n in os.listdir(tempfile.gettempdir()) if MARK in n.lower()], [])

    def test_dos(self):
        require_dosbox(self)
        def run(item):
            name, path = item
            if name in DOSBOX_ONLY:
                return [run_dos(path, keys=b"", dos="dosbox")]
            if name in WITHOUT_LONG_NAMES:
                return [run_dos(path, keys=b"", dos=("dosbox", "dosbox-x"))]
            if name not in EACH_DOS:
                return [run_dos(path, keys=b"")]
            return [run_dos(path, keys=b"", dos=dos) for dos in ("dosbox", "dosbox-x")]

        results = parallel_map(run, [(case[0], path) for case, path in zip(CASES, self.paths)])
        for (name, _, host, dos), runs in zip(CASES, results):
            for r in runs:
                with self.subTest(build="dos", case=name):
                    self.assertEqual(dos_outside(r), [])
                self.check("dos", name, r, dos or upper(host))


# Cases the two DOSes answer differently, each run on each DOS alone and
# checked the same: a create of "." fails on DOSBox with "path not found"
# (3), so the missing directories are tried first, and on DOSBox-X with
# "access denied" (5), as on MS-DOS, where the name is the directory itself
# (CREATE.ASM); the entry is refused either way.
EACH_DOS = {"names with .."}
# Cases held to the DOSes without long names: DOSBox-X with long names
# makes "._._VP" through the plain create call, which DOS without long
# names refuses for a name that begins with a dot.
WITHOUT_LONG_NAMES = {"backslashes"}
# Cases held to DOSBox, whose answers the expectations show: its paths end
# at 79 characters, where DOSBox-X makes folders past 100 (measured; MS-DOS
# stops at 66); it refuses names with bytes from 0x80 up, which DOSBox-X
# makes, as MS-DOS does (they are name characters there).
DOSBOX_ONLY = {"100-byte names", "checksum-valid junk"}

if __name__ == "__main__":
    main()
