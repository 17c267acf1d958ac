"""The DOS program's memory: its 64 KB segment and, asked of DOS at start,
about 74 KB outside it (the read-ahead, the CRC-32's and the decoder's
tables, the window). With less than that free, it says so on standard
error before it reads or writes anything and ends with exit code 255; with
160 KB free it extracts. DOSBox leaves 632 KB of conventional memory free;
LOADFIX -N takes N KB of it and keeps them until the session ends, as a
resident program would."""

import gzip
import io
import os
import tarfile
import tempfile
import unittest

from dos_console import Console, require_console
from volpar_harness import main, make_sfx, read_tree, require_dosbox, run_dos

FILES = {"A.TXT": b"first file\n" * 300, "SUB/B.BIN": bytes(range(256)) * 400}
NO_MEMORY = "volpar: error - not enough memory"


def payload():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, data in FILES.items():
            info = tarfile.TarInfo(name)
            info.size, info.mtime = len(data), 1000000000
            tar.addfile(info, io.BytesIO(data))
    return gzip.compress(buf.getvalue(), 9)


class Memory(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="volpar-memory-")
        self.addCleanup(tmp.cleanup)
        self.sfx = make_sfx(payload(), os.path.join(tmp.name, "setup.exe"))

    def test_too_little_memory_is_refused_before_anything(self):
        # 72 KB left: DOS loads the segment, but the blocks outside it do
        # not fit.
        require_dosbox(self)
        require_console(self)
        console = Console(self.sfx, lines="LOADFIX -560\n", timeout=60)
        try:
            code, screen = console.finish()
        finally:
            console.close()
        text = "\n".join(screen)
        self.assertEqual(code, 255, text)
        self.assertIn(NO_MEMORY, text)
        self.assertNotIn("Archive", text)
        self.assertEqual(read_tree(console.out), {})

    def test_extracts_with_160_kb(self):
        require_dosbox(self)
        # DOSBox only: LOADFIX traps DOSBox-X's WebAssembly engine (an
        # engine fault, measured), and this run gave no output there.
        r = run_dos(self.sfx, before="LOADFIX -471\n", timeout=120, dos="dosbox")
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(read_tree(r.folder, upper=True), dict(FILES, **{"SUB/": None}))


if __name__ == "__main__":
    main()
