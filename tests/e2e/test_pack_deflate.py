"""volpar-pack's own deflate compressor: streams that zlib, the host build
and the DOS program accept, for inputs that reach each of its paths (stored,
fixed and dynamic blocks; matches of the longest length and of the farthest
distance; block boundaries inside repeats; segment borders), and the same
bytes however the input reaches the stream."""

import os
import random
import subprocess
import tempfile
import unittest
import zlib

from volpar_harness import BUILD, STUB, main, read_tree, require_dosbox, run_dos, run_host

PACK = os.path.join(BUILD, "volpar-pack")
PIECES = os.path.join(BUILD, "volpar-deflate-pieces")
PIECES_SCALAR = os.path.join(BUILD, "volpar-deflate-pieces-scalar")  # the parse without SSE2
SEGMENT = 1 << 20  # the compressor's segment size

rng = random.Random(15)
NOISE = rng.randbytes(40000)
WORDS = [bytes(rng.choice(b"etaoinshrdlucmfwyp") for _ in range(rng.randrange(2, 9))) for _ in range(700)]
CASES = {
    # name: (files, what the input exercises)
    "incompressible": {"noise.bin": rng.randbytes(150000)},                      # stored blocks
    "zeros": {"zeros.bin": bytes(200000), "ones.bin": b"\xff" * 70001},        # 258-byte matches over block ends
    "text": {"words.txt": b" ".join(rng.choice(WORDS) for _ in range(60000))},  # dynamic blocks
    "farthest": {"far.bin": NOISE[:32768] + NOISE[:300] + NOISE[1:32769]},    # distance 32768, and 32769 missed
    "tiny": {"a": b"a"},                                                       # a fixed block
    "periods": {"p%d" % n: bytes(i * 7 % 256 for i in range(n)) * (600 // n + 1) for n in (1, 2, 3, 7, 255, 256, 257, 258, 259)},
}


def pack_case(name, files):
    tmp = tempfile.mkdtemp(prefix="volpar-deflate-")
    folder = os.path.join(tmp, name)
    os.mkdir(folder)
    for leaf, data in files.items():
        with open(os.path.join(folder, leaf), "wb") as f:
            f.write(data)
    out = os.path.join(tmp, "out.exe")
    p = subprocess.run([PACK, "--stub", STUB, folder, out], capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    return out


def text(size):
    out = b" ".join(rng.choice(WORDS) for _ in range(size // 4))
    return (out * (size // len(out) + 1))[:size]


STREAMS = {
    # name: raw input of the compressor
    "empty": b"",
    "one byte": b"\x00",
    "zeros": bytes(300000),
    "random": rng.randbytes(100000),
    "text": text(200000),
    "runs": b"".join(bytes([i]) * n + text(500) for i, n in enumerate((3, 257, 258, 259, 1000, 70000))),
    "segment less one": text(SEGMENT - 1),
    "one segment": text(SEGMENT),
    "two segments and a match": text(2 * SEGMENT + 258),
}


def deflate(data, *pieces, program=PIECES):
    p = subprocess.run([program] + [str(n) for n in pieces], input=data, capture_output=True)
    assert p.returncode == 0, p.stderr
    return p.stdout


class RawStreams(unittest.TestCase):
    def test_zlib_decodes_the_input(self):
        for name, data in STREAMS.items():
            with self.subTest(case=name):
                self.assertEqual(zlib.decompress(deflate(data), wbits=-15), data)

    def test_same_bytes_whatever_the_pieces(self):
        for name, data in STREAMS.items():
            with self.subTest(case=name):
                whole = deflate(data)
                for pieces in ((1,) if len(data) < 5000 else (), (4093,), (SEGMENT,), (1, 65536, 999983, 2)):
                    if pieces:
                        self.assertEqual(deflate(data, *pieces), whole, pieces)

    def test_same_bytes_without_sse2(self):
        for name, data in STREAMS.items():
            with self.subTest(case=name):
                self.assertEqual(deflate(data, program=PIECES_SCALAR), deflate(data))


class Compressor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sfx = {name: pack_case(name, files) for name, files in CASES.items()}

    def check_tree(self, r, files):
        self.assertEqual(r.code, 0, r.text)
        self.assertEqual(read_tree(r.folder, upper=True), {k.upper(): v for k, v in files.items()})

    def test_zlib_and_host(self):
        for name, files in CASES.items():
            with self.subTest(case=name):
                with open(self.sfx[name], "rb") as f, open(STUB, "rb") as s:
                    payload = f.read()[len(s.read()):]
                d = zlib.decompressobj(31)
                tar = d.decompress(payload) + d.flush()
                self.assertTrue(d.eof)
                self.assertEqual(d.unused_data, b"")
                self.assertEqual(len(tar) % 512, 0)
                self.check_tree(run_host(self.sfx[name]), files)

    def test_dos(self):
        require_dosbox(self)
        for name, files in CASES.items():
            with self.subTest(case=name):
                self.check_tree(run_dos(self.sfx[name]), files)


if __name__ == "__main__":
    main()
