"""A small deflate writer for crafted streams: stored, fixed-code and
dynamic-code blocks with literals and matches chosen by hand, code lengths
given or derived, and header fields that may be set to wrong values.

Items of a block: an int 0..255 is a literal, (length, distance) a match,
("lit", n) a raw literal/length symbol (with its length extra bits as 0),
("dist", n) a distance symbol after a length (extra bits 0), ("bits", v, n)
n raw bits. The end-of-block code is appended unless end=False.

    w = BitWriter()
    stored_block(w, b"abc", final=False)
    fixed_block(w, [65, (258, 1)], final=True)
    data = w.getvalue()
"""

import heapq
import json
import os
import subprocess

from volpar_harness import BUILD

# The format's tables, as the decoder and the packer have them
# (build/volpar-deflate-tables prints common/deflate_tables.h).
_TABLES = json.loads(subprocess.run([os.path.join(BUILD, "volpar-deflate-tables")], capture_output=True,
                                    check=True).stdout)
LENGTH_BASE = _TABLES["length_base"]
LENGTH_EXTRA = _TABLES["length_extra"]
DIST_BASE = _TABLES["distance_base"]
DIST_EXTRA = _TABLES["distance_extra"]
CODE_LENGTH_ORDER = _TABLES["code_length_order"]
FIXED_LITERAL_LENGTHS = _TABLES["fixed_literal_lengths"]
FIXED_DISTANCE_LENGTHS = _TABLES["fixed_distance_lengths"]


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def bits(self, value, count):
        """count bits of value, first bit lowest."""
        self.acc |= (value & ((1 << count) - 1)) << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):
        """A Huffman code, its most significant bit first."""
        for i in range(length - 1, -1, -1):
            self.bits(code >> i & 1, 1)

    def align(self):
        if self.n:
            self.bits(0, 8 - self.n)

    def getvalue(self):
        tail = bytes([self.acc]) if self.n else b""
        return bytes(self.out) + tail


def canonical_codes(lengths):
    count = [0] * 17
    for n in lengths:
        count[n] += 1
    count[0] = 0
    next_code, code = [0] * 17, 0
    for n in range(1, 17):
        code = (code + count[n - 1]) << 1
        next_code[n] = code
    codes = [0] * len(lengths)
    for s, n in enumerate(lengths):
        if n:
            codes[s] = next_code[n]
            next_code[n] += 1
    return codes


def huffman_lengths(freqs, limit):
    """Code lengths for the symbols with a non-zero frequency (at least two
    get a code, so that the code is complete)."""
    used = [s for s, f in enumerate(freqs) if f]
    if len(used) < 2:
        used = (used + [s for s in range(len(freqs)) if s not in used])[:2]
    scale = 1
    while True:
        heap = [(max(freqs[s] // scale, 1), i, [s]) for i, s in enumerate(used)]
        heapq.heapify(heap)
        lengths = [0] * len(freqs)
        tick = len(heap)
        while len(heap) > 1:
            fa, _, a = heapq.heappop(heap)
            fb, _, b = heapq.heappop(heap)
            for s in a + b:
                lengths[s] += 1
            heapq.heappush(heap, (fa + fb, tick, a + b))
            tick += 1
        if max(lengths) <= limit:
            return lengths
        scale *= 2


def length_symbol(length):
    for i in range(28, -1, -1):
        if length >= LENGTH_BASE[i]:
            return i
    raise ValueError(length)


def distance_symbol(distance):
    for i in range(29, -1, -1):
        if distance >= DIST_BASE[i]:
            return i
    raise ValueError(distance)


def symbols_of(items, end=True):
    """(literal/length symbol, extra, extra bits, distance symbol or None, ...)"""
    out = []
    for item in items:
        if isinstance(item, int):
            out.append(("L", item, 0, 0))
        elif item[0] == "lit":
            out.append(("L", item[1], 0, 0))
        elif item[0] == "dist":
            out.append(("D", item[1], 0, 0))
        elif item[0] == "bits":
            out.append(("B", item[1], 0, item[2]))
        else:
            length, distance = item
            ls = length_symbol(length)
            out.append(("L", 257 + ls, length - LENGTH_BASE[ls], LENGTH_EXTRA[ls]))
            ds = distance_symbol(distance)
            out.append(("D", ds, distance - DIST_BASE[ds], DIST_EXTRA[ds]))
    if end:
        out.append(("L", 256, 0, 0))
    return out


def write_symbols(w, symbols, lit_lengths, dist_lengths):
    lit_codes, dist_codes = canonical_codes(lit_lengths), canonical_codes(dist_lengths)
    for kind, s, extra, extra_bits in symbols:
        if kind == "L":
            w.code(lit_codes[s], lit_lengths[s])
        elif kind == "D":
            w.code(dist_codes[s], dist_lengths[s])
        else:
            w.bits(s, extra_bits)
            continue
        w.bits(extra, extra_bits)


def stored_block(w, data, final, check=None):
    w.bits(1 if final else 0, 1)
    w.bits(0, 2)
    w.align()
    w.bits(len(data), 16)
    w.bits(~len(data) if check is None else check, 16)
    for b in data:
        w.bits(b, 8)


def fixed_block(w, items, final, end=True):
    w.bits(1 if final else 0, 1)
    w.bits(1, 2)
    write_symbols(w, symbols_of(items, end), FIXED_LITERAL_LENGTHS, FIXED_DISTANCE_LENGTHS + [5, 5])


def dynamic_block(w, items, final, end=True, lit_lengths=None, dist_lengths=None, length_codes=None,
                  cl_lengths=None, hlit=None, hdist=None, hclen=None):
    """length_codes: the code-length sequence as (symbol, extra) pairs, by
    default every length sent as itself. Fields given as None are derived."""
    symbols = symbols_of(items, end)
    if lit_lengths is None:
        freqs = [0] * 286
        for kind, s, _, _ in symbols:
            if kind == "L":
                freqs[s] += 1
        lit_lengths = huffman_lengths(freqs, 15)
    if dist_lengths is None:
        freqs = [0] * 30
        for kind, s, _, _ in symbols:
            if kind == "D":
                freqs[s] += 1
        dist_lengths = huffman_lengths(freqs, 15)
    if hlit is None:
        hlit = len(lit_lengths) - 257
    if hdist is None:
        hdist = len(dist_lengths) - 1
    if length_codes is None:
        length_codes = [(n, 0) for n in list(lit_lengths) + list(dist_lengths)]
    if cl_lengths is None:
        freqs = [0] * 19
        for s, _ in length_codes:
            freqs[s] += 1
        cl_lengths = huffman_lengths(freqs, 7)
    if hclen is None:
        hclen = 19
        while hclen > 4 and cl_lengths[CODE_LENGTH_ORDER[hclen - 1]] == 0:
            hclen -= 1
        hclen -= 4
    w.bits(1 if final else 0, 1)
    w.bits(2, 2)
    w.bits(hlit, 5)
    w.bits(hdist, 5)
    w.bits(hclen, 4)
    for i in range(hclen + 4):
        w.bits(cl_lengths[CODE_LENGTH_ORDER[i]], 3)
    cl_codes = canonical_codes(cl_lengths)
    for s, extra in length_codes:
        w.code(cl_codes[s], cl_lengths[s])
        w.bits(extra, {16: 2, 17: 3, 18: 7}.get(s, 0))
    write_symbols(w, symbols, lit_lengths, dist_lengths)


def expand(items, window=None):
    """The output of items, with a zero-filled 32 KB window before it."""
    out = bytearray(32768 if window is None else window)
    start = len(out)
    for item in items:
        if isinstance(item, int):
            out.append(item)
        elif isinstance(item[0], int):
            length, distance = item
            for _ in range(length):
                out.append(out[-distance])
    return bytes(out[start:])


def matches_at(data, distance):
    """Items for data: literals, and matches that all reach distance back
    (for blocks whose distance code has one symbol)."""
    items, i = [], 0
    while i < len(data):
        n = 0
        while i >= distance and n < 258 and i + n < len(data) and data[i + n] == data[i + n - distance]:
            n += 1
        if n >= 3:
            items.append((n, distance))
            i += n
        else:
            items.append(data[i])
            i += 1
    return items
