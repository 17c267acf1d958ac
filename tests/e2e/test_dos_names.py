"""Names as today's archivers store them, in UTF-8 and with spaces, onto DOS
names: every character of Unicode through the mapping against Python's
own decomposition data, an archive of such names extracted in both builds
(DOSBox refused them all before they were mapped), and the packer's
warning about two names that the mapping makes one."""

import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import unicodedata
import unittest

from volpar_harness import (BUILD, after_banner, main, make_sfx, parallel_map, read_tree, require_dosbox,
                            run_dos, run_host)
from test_hostile import gzip_payload

MAP_NAMES = os.path.join(BUILD, "volpar-map-names")
PACK = os.path.join(BUILD, "volpar-pack")
MTIME = 992606400  # 2001-06-15 12:00:00 UTC


def map_names(names):
    """The DOS path of each name (bytes), through the program's mapping."""
    p = subprocess.run([MAP_NAMES], input=b"".join(n + b"\0" for n in names), capture_output=True, check=True)
    return p.stdout.split(b"\0")[:-1]


def expected_letter(code):
    """What one character becomes: the ASCII letter that a character from
    U+00C0 to U+017F decomposes into, "_" for one without and for every
    other character."""
    decomposed = unicodedata.normalize("NFD", chr(code))
    if 0xC0 <= code <= 0x17F and len(decomposed) > 1 and decomposed[0].isascii() and decomposed[0].isalpha():
        return decomposed[0].encode()
    return b"_"


class Characters(unittest.TestCase):
    def test_every_character_is_one(self):
        # Every code point from U+0080 up as a name of its own, in UTF-8.
        codes = [c for c in range(0x80, 0x110000) if not 0xD800 <= c <= 0xDFFF]
        paths = map_names([chr(c).encode() for c in codes])
        wrong = [(hex(c), p) for c, p in zip(codes, paths) if p != expected_letter(c)]
        self.assertEqual(wrong[:20], [])
        self.assertEqual(len(paths), len(codes))
        # The Latin letters with their case, as a reader sees them.
        latin = map_names([chr(c).encode() for c in range(0xC0, 0x180)])
        self.assertEqual(b"".join(latin[:0x40]), b"AAAAAA_CEEEEIIII_NOOOOO__UUUUY__aaaaaa_ceeeeiiii_nooooo__uuuuy_y")

    def test_surrogates_are_no_characters(self):
        # Encoded as UTF-8 would encode them, they are not well-formed: each
        # byte stays.
        names = [chr(c).encode("utf-8", "surrogatepass") for c in (0xD800, 0xDBFF, 0xDC00, 0xDFFF)]
        self.assertEqual(map_names(names), names)


# Tar name, DOS path; directories end in "/" and come before what they hold.
NAMES = [
    ("café.txt", "cafe.txt"),
    ("Ärger/", "Arger/"),
    ("Ärger/Übersicht.txt", "Arger/Ubersich.txt"),
    ("日本語/", "___/"),
    ("日本語/テキスト.txt", "___/____.txt"),
    ("Łódź.dat", "_odz.dat"),
    ("Straße.txt", "Stra_e.txt"),
    ("emoji 😀.txt", "emoji__.txt"),
    ("read me.txt", "read_me.txt"),
    ("my docs/", "my_docs/"),
    ("my docs/a b c.txt", "my_docs/a_b_c.txt"),
    ("ñandú.tar.gz", "nandu.tar"),
]


def utf8_archive():
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT, encoding="utf-8") as t:
        for name, _ in NAMES:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = MTIME
            if name.endswith("/"):
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
            else:
                data = name.encode()
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return out.getvalue()


def transcript():
    lines = []
    for name, path in NAMES:
        if name.endswith("/"):
            lines.append(" Creating directory: %s OK   \n" % path.rstrip("/"))
        else:
            lines.append(" Extracting %s to %s OK   \n" % (name, path))
    return "".join(lines).encode().decode("latin-1")


class Extraction(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="volpar-names-")
        cls.sfx = make_sfx(gzip_payload(utf8_archive()), os.path.join(cls.work, "names.exe"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def check(self, r, dos):
        text = after_banner(r.text)
        self.assertEqual(r.code, 0, text[-800:])
        self.assertEqual(text[text.index("\n") + 1:], transcript())
        want = {(path.upper() if dos else path): (None if name.endswith("/") else name.encode())
                for name, path in NAMES}
        self.assertEqual(read_tree(r.folder, upper=dos), want)

    def test_host(self):
        # The mapping's own test of the whole path: what the helper maps is
        # what the program creates.
        self.assertEqual(map_names([n.encode() for n, _ in NAMES]), [p.encode() for _, p in NAMES])
        self.check(run_host(self.sfx), False)

    def test_dos(self):
        require_dosbox(self)
        self.check(run_dos(self.sfx, keys=b""), True)


class Packer(unittest.TestCase):
    def test_warns_about_names_that_map_alike(self):
        work = tempfile.mkdtemp(prefix="volpar-names-pack-")
        self.addCleanup(shutil.rmtree, work, True)
        folder = os.path.join(work, "src")
        os.mkdir(folder)
        for name in ("café.txt", "cafe.txt", "read me", "read_me"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(name.encode())
        p = subprocess.run([PACK, folder, os.path.join(work, "out.exe")], capture_output=True)
        err = p.stderr.decode()
        self.assertIn('"café.txt" is stored as "CAFE~1.TXT": its DOS path "cafe.txt" is taken by "cafe.txt"', err)
        self.assertIn('"read_me" is stored as "READ_M~1": its DOS path "read_me" is taken by "read me"', err)
        p = subprocess.run([PACK, "--keep-names", folder, os.path.join(work, "out.exe")], capture_output=True)
        err = p.stderr.decode()
        self.assertIn('2 names map to the same DOS path "cafe.txt":\n  cafe.txt\n  café.txt', err)
        self.assertIn('2 names map to the same DOS path "read_me":\n  read me\n  read_me', err)


if __name__ == "__main__":
    main()
