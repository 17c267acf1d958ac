"""The packed DOS program: what its unpacker writes into memory is the linked
image, byte for byte, and the processor check refuses an older processor.

Two test builds of the unpacker carry the same packed image as the shipped
volpar.exe: volpar-dump.exe writes the unpacked memory to IMAGE.BIN instead
of running it, volpar-old.exe takes the older processor's path whatever the
processor (DOSBox emulates nothing older than a 386)."""

import os
import struct
import subprocess
import tempfile
import unittest

from unpacker_layout import FIELDS, read_unpacker_layout
from volpar_harness import BUILD, HOST_ONLY, STUB, main, require_dosbox, run_dos

OLD_PROCESSOR = b"\r\nvolpar: error - needs a 386 or later processor\r\n"


def read(name):
    with open(os.path.join(BUILD, name), "rb") as f:
        return f.read()


def load_module(exe):
    header_paras = struct.unpack_from("<H", exe, 8)[0]
    return exe[header_paras * 16:]


def packed_part(exe, unpacker):
    """The bytes after the unpacker. Its binary ends with the layout table
    that the packing tool drops: among its fields the start of the part the
    mover moves and where the tool writes the mover's count, which must
    reach the end of the packed data."""
    code, layout = read_unpacker_layout(read(os.path.join("CMakeFiles", unpacker + ".bin")))
    module = load_module(exe)
    at = layout["count_at"] - 0x100
    assert module[:at] + module[at + 2:len(code)] == code[:at] + code[at + 2:], unpacker
    moved = len(module) - (layout["moved"] - 0x100)
    unit = layout["move_unit"]
    count = struct.unpack_from("<H", module, at)[0]
    assert 0 <= moved <= unit * count < moved + unit, unpacker
    return module[len(code):]


class Unpacker(unittest.TestCase):
    def test_test_builds_carry_the_shipped_packed_image(self):
        if HOST_ONLY:
            self.skipTest("no DOS build here")
        with open(STUB, "rb") as f:
            shipped = packed_part(f.read(), "unpacker")
        self.assertEqual(packed_part(read("volpar-dump.exe"), "unpacker-dump"), shipped)
        self.assertEqual(packed_part(read("volpar-old.exe"), "unpacker-old"), shipped)

    def test_shrink_refuses_a_layout_unlike_the_code(self):
        """The packing tool takes what it patches from the unpacker's layout
        table and fails when the table does not fit the code."""
        if HOST_ONLY:
            self.skipTest("no DOS build here")
        binary = read(os.path.join("CMakeFiles", "unpacker.bin"))
        code, layout = read_unpacker_layout(binary)
        shrink = os.path.join(BUILD, "tools", "volpar-shrink", "volpar-shrink")
        cases = [("as built", {}, None),
                 ("mover by words", {"move_unit": 2}, "mover"),
                 ("count one byte off", {"count_at": layout["count_at"] + 1}, "mover"),
                 ("image elsewhere", {"image": 0x200}, "image"),
                 ("count outside the code", {"count_at": 0x100 + len(code)}, "outside")]
        with tempfile.TemporaryDirectory() as d:
            for what, change, error in cases:
                fields = dict(layout, **change)
                table = struct.pack("<%dH" % len(FIELDS), *(fields[k] for k in FIELDS))
                with open(os.path.join(d, "u.bin"), "wb") as f:
                    f.write(code + table + binary[len(code) + len(table):])
                r = subprocess.run([shrink, os.path.join(d, "u.bin"), os.path.join(BUILD, "volpar-linked.exe"),
                                    os.path.join(d, "o.exe")], capture_output=True, text=True)
                if error is None:
                    self.assertEqual(r.returncode, 0, what + ": " + r.stderr)
                else:
                    self.assertNotEqual(r.returncode, 0, what)
                    self.assertIn(error, r.stderr, what)

    def test_unpacked_memory_is_the_linked_image(self):
        require_dosbox(self)
        # DOSBox only: this test build leaves IMAGE.BIN open when it ends,
        # and DOSBox-X's WebAssembly engine traps (almost always) when DOS
        # closes a file written last at a program's exit (see dosbox_x.py).
        r = run_dos(os.path.join(BUILD, "volpar-dump.exe"), dos="dosbox")
        self.assertEqual(r.code, 0, r.text)
        with open(os.path.join(r.folder, "IMAGE.BIN"), "rb") as f:
            dumped = f.read()
        linked = load_module(read("volpar-linked.exe"))
        self.assertEqual(len(dumped), len(linked))
        self.assertTrue(dumped == linked, "the unpacked image differs from the linked one")

    def test_older_processor_refused(self):
        require_dosbox(self)
        r = run_dos(os.path.join(BUILD, "volpar-old.exe"))
        self.assertEqual(r.code, 255)
        with open(os.path.join(os.path.dirname(r.folder), "STDOUT.TXT"), "rb") as f:
            self.assertEqual(f.read(), OLD_PROCESSOR)
        self.assertEqual(os.listdir(r.folder), [])


if __name__ == "__main__":
    main()
