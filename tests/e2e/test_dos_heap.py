"""The DOS program's heap: where DOS gives no block outside the segment, the
decoder's largest tables (the figures beside the table code) lie side by
side in the heap that the shipped link leaves between the bss and the stack;
it must hold them, and the linker script's minimum must cover them."""

import os
import re
import subprocess
import unittest

from volpar_harness import BUILD, HOST_ONLY, SOURCE, main

ENTRY = 4          # bytes of a table entry


def figures():
    with open(os.path.join(SOURCE, "src", "inflate", "inflate_internal.h")) as f:
        text = f.read()
    return {name: int(value) for name, value in re.findall(r"(\w+_table_most) = (\d+)", text)}


def block(entries):
    return entries * ENTRY


class Heap(unittest.TestCase):
    def test_largest_tables_fit(self):
        if HOST_ONLY:
            self.skipTest("no DOS build here")
        most = figures()
        self.assertEqual(set(most), {"literal_table_most", "distance_table_most", "length_table_most"})
        need = max(block(most["literal_table_most"]) + block(most["distance_table_most"]),
                   block(most["length_table_most"]))
        out = subprocess.run(["nm", os.path.join(BUILD, "volpar.elf")],
                             capture_output=True, text=True, check=True).stdout
        symbols = {f[2]: int(f[0], 16) for f in (line.split() for line in out.splitlines()) if len(f) == 3}
        heap = symbols["__heap_end"] - symbols["__heap_start"]
        with open(os.path.join(SOURCE, "src", "platform", "dos", "volpar.ld")) as f:
            minimum = int(re.search(r"HEAP_MINIMUM = (\d+);", f.read()).group(1))
        print("heap: %d bytes, minimum %d, the decoder's worst case %d" % (heap, minimum, need))
        self.assertGreaterEqual(minimum, need, "HEAP_MINIMUM is below the decoder's worst case")
        self.assertGreaterEqual(heap, need)


if __name__ == "__main__":
    main()
