"""Damaged payloads by the thousand, host build (and so the sanitizer build):
a real SFX of several entries cut at thousands of offsets (every container
header, deflate block header and the data around every tar header among
them), then thousands of runs with one random bit flipped or a random byte
range overwritten. Each run has its own folder inside a sentinel tree and
must end within seconds, without a crash, with an exit code and a message
that fit the damage, and with nothing written outside its folder; what was
extracted before the damage is intact. A sample of the cuts also runs in
DOSBox."""

import collections
import os
import random
import struct
import subprocess
import tempfile
import threading
import unittest
import zlib

from deflate_writer import (CODE_LENGTH_ORDER, DIST_BASE, DIST_EXTRA, FIXED_DISTANCE_LENGTHS,
                            FIXED_LITERAL_LENGTHS, LENGTH_BASE, LENGTH_EXTRA)
from volpar_harness import (BUILD, STUB, RootWatch, after_banner, discard, dos_outside, main,
                            make_sfx, parallel_map, read_tree, require_dosbox, run_contained,
                            run_dos)

PACK = os.path.join(BUILD, "volpar-pack")
NO_PAYLOAD = "\nvolpar: error - no valid compressed data following sfx code.\n"
BAD_DATA = "\nvolpar: decompression engine error - bad compressed data.\n"
CRC_WARNING = "\nvolpar: warning - broken file(s), crc32 error!\n"
LENGTH_WARNING = "\nvolpar: warning - broken file(s), length error!\n"
MESSAGE = "\nvolpar: "
STAMP = 992606400  # 2001-06-15 12:00:00 UTC
SEED = int(os.environ.get("VOLPAR_SWEEP_SEED", "20010615"))

# ---- the SFX under test ----------------------------------------------------------


def fixture_files():
    """Several entries of every kind of deflate block: text (dynamic
    blocks), noise (stored blocks), zeros (long matches), a tiny file, an
    empty one, nested folders."""
    rng = random.Random(7)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 9)))
             for _ in range(400)]

    def text(n):
        out = bytearray()
        while len(out) < n:
            out += b" ".join(rng.choice(words) for _ in range(rng.randrange(3, 14))) + b".\n"
        return bytes(out[:n])

    return {
        "readme.txt": text(20000),
        "docs/manual.txt": text(150000),
        "docs/sub/small.c": b"int main(void) { return 0; }\n" * 10,
        "bin/data.bin": rng.randbytes(200000),
        "bin/zeros.bin": bytes(65536),
        "empty.txt": b"",
    }


FILES = fixture_files()


def pack(zip_payload=False):
    """volpar-pack of the fixture folder: the payload bytes."""
    work = tempfile.mkdtemp(prefix="volpar-sweep-")
    folder = os.path.join(work, "fixture")
    for name, data in FILES.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    for root, dirs, names in os.walk(folder):
        for n in dirs + names:
            os.utime(os.path.join(root, n), (STAMP, STAMP))
    out = os.path.join(work, "real.exe")
    subprocess.run([PACK, "--stub", STUB] + (["--zip"] if zip_payload else []) + [folder, out],
                   check=True, capture_output=True)
    with open(STUB, "rb") as f:
        stub = len(f.read())
    with open(out, "rb") as f:
        return f.read()[stub:]


# ---- where the headers are: a deflate decoder that keeps positions ---------------


class Trace:
    """Decodes a valid deflate stream, noting for each block the byte
    offsets where its header begins and ends, and for each output offset
    in marks the input byte being read when the output reached it."""

    def __init__(self, data, marks):
        self.data, self.bit = data, 0
        self.blocks, self.at_mark = [], {}
        self.out = bytearray()
        pending = sorted(marks)
        final = 0
        while not final:
            start = self.bit // 8
            final, kind = self.take(1), self.take(2)
            if kind == 0:
                self.bit = (self.bit + 7) & ~7
                length = self.take(16)
                self.take(16)
                self.blocks.append((start, self.bit // 8))
                pos = self.bit // 8
                for i in range(length):
                    while pending and pending[0] <= len(self.out):
                        self.at_mark[pending.pop(0)] = pos + i
                    self.out.append(data[pos + i])
                self.bit += 8 * length
                continue
            if kind == 1:
                lit = self.codes(FIXED_LITERAL_LENGTHS)
                dist = self.codes(FIXED_DISTANCE_LENGTHS)
            else:
                lit, dist = self.dynamic_codes()
            self.blocks.append((start, self.bit // 8))
            while True:
                while pending and pending[0] <= len(self.out):
                    self.at_mark[pending.pop(0)] = self.bit // 8
                sym = self.symbol(lit)
                if sym < 256:
                    self.out.append(sym)
                elif sym == 256:
                    break
                else:
                    n = LENGTH_BASE[sym - 257] + self.take(LENGTH_EXTRA[sym - 257])
                    d = self.symbol(dist)
                    back = DIST_BASE[d] + self.take(DIST_EXTRA[d])
                    for _ in range(n):
                        self.out.append(self.out[-back])
        self.end = (self.bit + 7) // 8

    def take(self, n):
        v = 0
        for i in range(n):
            v |= (self.data[self.bit >> 3] >> (self.bit & 7) & 1) << i
            self.bit += 1
        return v

    @staticmethod
    def codes(lengths):
        table, code = {}, 0
        for length in range(1, 16):
            for sym, l in enumerate(lengths):
                if l == length:
                    table[(length, code)] = sym
                    code += 1
            code <<= 1
        return table

    def symbol(self, table):
        code = length = 0
        while (length, code) not in table:
            code = code << 1 | self.take(1)
            length += 1
        return table[(length, code)]

    def dynamic_codes(self):
        nlit, ndist, nlen = self.take(5) + 257, self.take(5) + 1, self.take(4) + 4
        cl = [0] * 19
        for i in range(nlen):
            cl[CODE_LENGTH_ORDER[i]] = self.take(3)
        table, lengths = self.codes(cl), []
        while len(lengths) < nlit + ndist:
            sym = self.symbol(table)
            if sym < 16:
                lengths.append(sym)
            elif sym == 16:
                lengths += [lengths[-1]] * (3 + self.take(2))
            elif sym == 17:
                lengths += [0] * (3 + self.take(3))
            else:
                lengths += [0] * (11 + self.take(7))
        return self.codes(lengths[:nlit]), self.codes(lengths[nlit:])


def tar_header_offsets(tar):
    out, pos = [], 0
    while pos + 512 <= len(tar) and tar[pos] != 0:
        out.append(pos)
        size = int(tar[pos + 124:pos + 136].split(b"\0")[0].strip() or b"0", 8)
        pos += 512 + (size + 511) // 512 * 512
    return out


class Sfx:
    """The payload and where its parts lie."""

    def __init__(self, zip_payload):
        self.zip = zip_payload
        self.payload = pack(zip_payload)
        p = self.payload
        if zip_payload:
            name, extra = struct.unpack("<HH", p[26:30])
            self.deflate_start = 30 + name + extra
        else:
            assert p[3] == 0x08  # a stored name, nothing else
            self.deflate_start = p.index(b"\0", 10) + 1
        d = zlib.decompressobj(-15)
        self.tar = d.decompress(p[self.deflate_start:])
        self.crc = struct.pack("<I", zlib.crc32(self.tar))
        self.trace = Trace(p[self.deflate_start:], tar_header_offsets(self.tar))
        assert bytes(self.trace.out) == self.tar
        self.deflate_end = self.deflate_start + self.trace.end
        assert self.deflate_end == len(p) - len(d.unused_data)

    def cuts(self, spread):
        """Lengths to cut the payload to: every one inside the container
        header and up to 16 bytes past it, every one inside each deflate
        block header, around the data of each tar header, and from 16 bytes
        before the end of the deflate data on; spread more over the rest."""
        s, n = self.deflate_start, len(self.payload)
        out = set(range(0, s + 16)) | set(range(self.deflate_end - 16, n))
        for first, last in self.trace.blocks:
            out |= set(range(s + first, s + last + 2))
        for byte in self.trace.at_mark.values():
            out |= set(range(s + byte - 8, s + byte + 24))
        out |= set(range(0, n, max(1, n // spread)))
        return sorted(c for c in out if 0 <= c < n)

    def region(self, offset):
        if offset < self.deflate_start:
            return "header"
        return "deflate" if offset < self.deflate_end else "after"


_sfx_folder = tempfile.mkdtemp(prefix="volpar-sweep-")
_sfx_count = [0]


def write_sfx(payload):
    _sfx_count[0] += 1
    return make_sfx(payload, os.path.join(_sfx_folder, "s%d.exe" % _sfx_count[0]))


def files_of(tree):
    return {k: v for k, v in tree.items() if v is not None}


def extracted_part(text):
    """The run's output after the archive's line and before any message."""
    rest = after_banner(text)
    if rest.startswith(("Archive ", "ZIP Archive ")) and "\n" in rest:
        rest = rest[rest.index("\n") + 1:]
    return rest.split(MESSAGE)[0]


class Sweep(unittest.TestCase):
    """Runs many damaged payloads: each case is a label and the function
    that makes its payload (made when it runs, to keep memory small); each
    check gives a list of faults, and the test fails with the first of
    them, named by case."""

    def sweep(self, cases, check):
        watch = RootWatch()

        def one(case):
            label, make = case
            payload = make()
            path = write_sfx(payload)
            try:
                r, problems = run_contained(path, timeout=10)
                if r is not None:
                    problems += check(label, payload, r)
                discard(r)
                return label, problems
            finally:
                os.unlink(path)

        # Runs of the host build scale badly past a few at once (file system
        # work), so a few threads serve best.
        workers = min(4, len(os.sched_getaffinity(0)))
        faults = [(label, p) for label, problems in parallel_map(one, cases, workers)
                  for p in problems]
        faults += [("the sweep", "new entry %s" % e) for e in watch.new_entries()]
        self.assertEqual(faults[:20], [], "%d faults in %d runs" % (len(faults), len(cases)))


class Truncation(Sweep):
    @classmethod
    def setUpClass(cls):
        cls.gz = Sfx(zip_payload=False)
        cls.zip = Sfx(zip_payload=True)

    def check_cut(self, sfx, cut, r):
        """Cut to cut bytes: inside the container header, exit 255 with the
        refusal last, or, once the signature and method are there, exit 1
        with the bad-data message (the header's fixed part reads as zeros
        where the file ends: an empty name, no flags); inside the deflate
        data the bad-data message; after it the CRC-32 warning (a gzip
        trailer; a zip entry's CRC-32 is in its header, so a cut in the
        central directory leaves an intact run). Whatever was extracted is
        the start of the original file."""
        out, text = [], r.text
        region = sfx.region(cut)
        if region == "header":
            want = (255, [NO_PAYLOAD], []) if r.code == 255 else (1, [BAD_DATA], [])
        elif region == "deflate":
            want = (1, [BAD_DATA, CRC_WARNING], [])
        elif sfx.zip:
            want = (0, [], [BAD_DATA, CRC_WARNING])
        else:
            want = (1, [CRC_WARNING], [BAD_DATA])
        code, present, absent = want
        if r.code != code:
            out.append("exit %s, not %d: %r" % (r.code, code, text[-300:]))
        out += ["no %r" % m for m in present if m not in text]
        out += ["%r" % m for m in absent if m in text]
        if r.code == 255 and not text.endswith(NO_PAYLOAD):
            out.append("output does not end with the refusal: %r" % text[-300:])
        if region != "header" and not self.intact_text.startswith(extracted_part(text)):
            out.append("progress differs from the intact run: %r" % extracted_part(text)[-300:])
        files = files_of(read_tree(r.folder))
        for name, data in files.items():
            if not FILES.get(name, b"").startswith(data) or (name not in FILES):
                out.append("%s is not the start of the original" % name)
        if region == "after" and files != FILES:
            out.append("files differ after a cut past the deflate data: %s" % sorted(files))
        return out

    def test_cuts(self):
        intact, problems = run_contained(write_sfx(self.gz.payload))
        self.assertEqual((intact.code, problems), (0, []), intact.text)
        self.assertEqual(files_of(read_tree(intact.folder)), FILES)
        self.intact_text = extracted_part(intact.text)
        discard(intact)
        cases = []
        for sfx, spread in ((self.gz, 2500), (self.zip, 400)):
            for cut in sfx.cuts(spread):
                cases.append((("zip" if sfx.zip else "gzip", cut),
                              lambda p=sfx.payload, cut=cut: p[:cut]))
        counts = {k: sum(1 for c in cases if c[0][0] == k) for k in ("gzip", "zip")}
        self.assertGreaterEqual(counts["gzip"], 3000)
        print("truncation runs: %d gzip, %d zip" % (counts["gzip"], counts["zip"]))
        sfx = {"gzip": self.gz, "zip": self.zip}
        self.sweep(cases, lambda label, payload, r: self.check_cut(sfx[label[0]], label[1], r))

    def test_cuts_in_dosbox(self):
        require_dosbox(self)
        gz = self.gz
        s, e, n = gz.deflate_start, gz.deflate_end, len(gz.payload)
        rng = random.Random(SEED)
        blocks = [s + first for first, _ in gz.trace.blocks]
        cuts = ([0, 5, s - 1] + [s, s + 1] + rng.sample(blocks, 3)
                + sorted(rng.sample(range(s + 2, e), 9)) + [e - 1, e, n - 1])
        intact = extracted_part(run_dos(write_sfx(gz.payload)).text)
        dos_files = {k.upper(): v for k, v in FILES.items()}

        def one(cut):
            r = run_dos(write_sfx(gz.payload[:cut]), keys=b"", timeout=120)
            region = gz.region(cut)
            out = []
            code = {"header": 255, "deflate": 1, "after": 1}[region]
            if r.code != code:
                out.append("exit %s, not %d" % (r.code, code))
            msg = {"header": NO_PAYLOAD, "deflate": BAD_DATA, "after": CRC_WARNING}[region]
            if msg not in r.text:
                out.append("no %r in %r" % (msg, r.text[-300:]))
            if region != "header" and not intact.startswith(extracted_part(r.text)):
                out.append("progress differs: %r" % extracted_part(r.text)[-200:])
            for name, data in files_of(read_tree(r.folder, upper=True)).items():
                if not dos_files.get(name, b"").startswith(data) or name not in dos_files:
                    out.append("%s is not the start of the original" % name)
            out += ["left on C: %s" % p for p in dos_outside(r)]
            return [(cut, p) for p in out]

        faults = [f for fs in parallel_map(one, cuts) for f in fs]
        self.assertEqual(faults, [])


class Corruption(Sweep):
    """Damage anywhere in the payload. Whether it reached the data is
    worked out with zlib: it did when the decoded tar differs, zlib refuses
    the stream, or the stored CRC-32 moved or changed. Then the run must
    end with exit 1 and the CRC-32 warning or the bad-data message (a
    stream only zlib refuses may also pass, with the tar intact: the CRC-32
    vouches for it). Damage that did not reach the data leaves an intact
    run. Damage in the container header may also end in a refusal."""

    @classmethod
    def setUpClass(cls):
        cls.gz = Sfx(zip_payload=False)

    def expectation(self, payload):
        gz = self.gz
        s = gz.deflate_start
        if payload[:s] != gz.payload[:s]:
            return "header"
        d = zlib.decompressobj(-15)
        try:
            tar = d.decompress(payload[s:])
        except zlib.error:
            return "refused"
        end = len(payload) - len(d.unused_data)
        isize = (len(gz.tar) & 0xFFFFFFFF).to_bytes(4, "little")
        if (not d.eof or tar != gz.tar or payload[end:end + 4] != gz.crc or len(payload) < end + 8
                or payload[end + 4:end + 8] != isize):
            return "damaged"
        return "intact"

    def check_damage(self, payload, r):
        kind = self.expectation(payload)
        with self.lock:
            self.tally[kind, r.code] += 1
        text, out = r.text, []
        files = files_of(read_tree(r.folder))
        if r.code == 0:
            if files != FILES:
                out.append("exit 0 (%s) but the files differ: %s" % (kind, sorted(files)[:10]))
            if kind == "damaged":
                out.append("exit 0 though the data differs")
            if MESSAGE in after_banner(text):
                out.append("exit 0 with a message: %r" % text[-300:])
        elif r.code == 1:
            if kind == "intact":
                out.append("exit 1 though the data is intact: %r" % text[-300:])
            if BAD_DATA not in text and CRC_WARNING not in text and LENGTH_WARNING not in text:
                out.append("exit 1 without the bad-data message or the CRC-32 or length warning: %r"
                           % text[-300:])
        elif r.code == 255:
            if kind != "header" or not text.endswith(NO_PAYLOAD):
                out.append("exit 255 (%s): %r" % (kind, text[-300:]))
        else:
            out.append("exit %s: %r" % (r.code, text[-300:]))
        return out

    def run_damage(self, cases):
        self.tally, self.lock = collections.Counter(), threading.Lock()
        try:
            self.sweep(cases, lambda label, payload, r: self.check_damage(payload, r))
        finally:
            print("damage, exit code: runs: %s" % sorted(self.tally.items()))

    def test_bit_flips(self):
        rng = random.Random(SEED)
        p = self.gz.payload
        cases = []
        for _ in range(3000):
            offset, bit = rng.randrange(len(p)), rng.randrange(8)
            flipped = bytes([p[offset] ^ 1 << bit])
            cases.append((("bit", offset, bit), lambda o=offset, b=flipped: p[:o] + b + p[o + 1:]))
        self.run_damage(cases)

    def test_byte_ranges(self):
        rng = random.Random(SEED + 1)
        p = self.gz.payload
        cases = []
        for _ in range(1000):
            offset = rng.randrange(len(p))
            length = min(int(2 ** rng.uniform(0, 12)), len(p) - offset)
            fill = rng.choice([None, None, 0, 255])
            data = rng.randbytes(length) if fill is None else bytes([fill]) * length
            cases.append((("range", offset, length, fill),
                          lambda o=offset, d=data: p[:o] + d + p[o + len(d):]))
        self.run_damage(cases)


if __name__ == "__main__":
    main()
