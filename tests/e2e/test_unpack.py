"""The packed DOS program: what its unpacker writes into memory is the linked
image, byte for byte, and the processor check refuses an older processor.

Two test builds of the unpacker carry the same packed image as the shipped
volpar.exe: volpar-dump.exe writes the unpacked memory to IMAGE.BIN instead
of running it, volpar-old.exe takes the older processor's path whatever the
processor (DOSBox emulates nothing older than a 386)."""

import os
import struct
import unittest

from volpar_harness import BUILD, HOST_ONLY, STUB, main, require_dosbox, run_dos

OLD_PROCESSOR = b"\r\nvolpar: error - needs a 386 or later processor\r\n"


def read(name):
    with open(os.path.join(BUILD, name), "rb") as f:
        return f.read()


def load_module(exe):
    header_paras = struct.unpack_from("<H", exe, 8)[0]
    return exe[header_paras * 16:]


def packed_part(exe, unpacker):
    """The bytes after the unpacker. Its binary ends with three words that
    the packing tool drops: the start of the part the mover moves, how far,
    and where the tool writes the number of double words moved, which must
    reach the end of the packed data."""
    binary = read(os.path.join("CMakeFiles", unpacker + ".bin"))
    code = binary[:-6]
    moved, _, count_at = struct.unpack_from("<HHH", binary, len(code))
    module = load_module(exe)
    at = count_at - 0x100
    assert module[:at] + module[at + 2:len(code)] == code[:at] + code[at + 2:], unpacker
    dwords = struct.unpack_from("<H", module, at)[0]
    assert 0 <= len(module) - (moved - 0x100) <= 4 * dwords < len(module) - (moved - 0x100) + 4, unpacker
    return module[len(code):]


class Unpacker(unittest.TestCase):
    def test_test_builds_carry_the_shipped_packed_image(self):
        if HOST_ONLY:
            self.skipTest("no DOS build here")
        with open(STUB, "rb") as f:
            shipped = packed_part(f.read(), "unpacker")
        self.assertEqual(packed_part(read("volpar-dump.exe"), "unpacker-dump"), shipped)
        self.assertEqual(packed_part(read("volpar-old.exe"), "unpacker-old"), shipped)

    def test_unpacked_memory_is_the_linked_image(self):
        require_dosbox(self)
        r = run_dos(os.path.join(BUILD, "volpar-dump.exe"))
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
