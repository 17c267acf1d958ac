"""The deflate decoder against real encoders: byte-exact output for a small
but varied corpus compressed by zlib (every level and strategy, with
flushes), gzip, pigz, zopfli, libdeflate, 7-Zip and busybox; crafted streams
for references across the whole window; bad streams. Each stream goes
through volpar-inflate and volpar-inflate-compact (the DOS program's code
built for the host), then through INFLATE.EXE, the DOS program's decoder,
write buffer and CRC-32 with their assembly, in DOSBox, many streams a run;
and a gzip tar payload through the DOS program itself."""

import concurrent.futures
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deflate_writer as dw  # noqa: E402
from volpar_harness import (BUILD, CONF, DOSBOX, HOST_ONLY, SOURCE, main, make_sfx, read_tree,  # noqa: E402
                            require_dosbox, run_dos)

DECODERS = [os.path.join(BUILD, "volpar-inflate"), os.path.join(BUILD, "volpar-inflate-compact")]
DOS_INFLATE = os.path.join(BUILD, "inflate.exe")
DOS_BATCHES = 4  # DOSBox runs side by side for one set of streams
AS_HOST = "as the host build"  # expected result of a damaged stream: whatever both host builds say


def gzip_body(stream):
    """The bytes after a gzip member's header, or None when the header is
    not one of deflate data."""
    if len(stream) < 10 or stream[:3] != b"\x1f\x8b\x08":
        return None
    flags, at = stream[3], 10
    if flags & 4:
        at += 2 + int.from_bytes(stream[at:at + 2], "little")
    for field in (8, 16):
        if flags & field:
            end = stream.find(b"\0", at)
            if end < 0:
                return None
            at = end + 1
    if flags & 2:
        at += 2
    return stream[at:] if at <= len(stream) else None


def run_dos_inflate(streams, timeout=600):
    """Decodes raw deflate streams with INFLATE.EXE, one DOSBox run for all.
    Returns for each stream (result, CRC-32, bytes after the deflate data,
    output bytes), or None for a stream the program gave no line for."""
    root = tempfile.mkdtemp(prefix="volpar-dos-inflate-")
    shutil.copyfile(DOS_INFLATE, os.path.join(root, "INFLATE.EXE"))
    with open(os.path.join(root, "RUN.BAT"), "w", newline="\r\n") as bat:
        bat.write("@echo off\n")
        for n, stream in enumerate(streams):
            with open(os.path.join(root, "S%d.RAW" % n), "wb") as f:
                f.write(stream)
            bat.write("INFLATE.EXE S%d.RAW S%d.OUT >> LOG.TXT\n" % (n, n))
    home = os.path.join(root, "home")
    os.mkdir(home)
    with open(os.path.join(home, "dosbox.conf"), "w") as f:
        f.write(CONF.format(cycles="max"))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=home)
    subprocess.run(["timeout", "-k", "5", str(timeout), DOSBOX, "-conf", os.path.join(home, "dosbox.conf"),
                    "-c", "mount c " + root, "-c", "c:", "-c", "call RUN.BAT", "-c", "exit"],
                   env=env, capture_output=True, stdin=subprocess.DEVNULL)
    lines = []
    if os.path.exists(os.path.join(root, "LOG.TXT")):
        with open(os.path.join(root, "LOG.TXT")) as f:
            lines = f.read().split("\n")
    results = []
    for n in range(len(streams)):
        fields = lines[n].split() if n < len(lines) else []
        out = os.path.join(root, "S%d.OUT" % n)
        if len(fields) != 3 or not os.path.exists(out):
            results.append(None)
            continue
        with open(out, "rb") as f:
            results.append((int(fields[0]), int(fields[1], 16), int(fields[2]), f.read()))
    shutil.rmtree(root, ignore_errors=True)
    return results
POOL = concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2))


def system_bytes(paths, limit):
    out = bytearray()
    for p in paths:
        if os.path.isfile(p):
            with open(p, "rb") as f:
                out += f.read(limit - len(out))
        if len(out) >= limit:
            break
    return bytes(out)


def make_corpus():
    rnd = random.Random(1951)
    words = [bytes(rnd.choice(b"etaoinshrdlucmfw") for _ in range(rnd.randint(1, 9))) for _ in range(500)]
    text = b" ".join(rnd.choice(words) + (b"\n" if rnd.random() < 0.1 else b"") for _ in range(60000))
    include = sorted(os.path.join(d, n) for d, _, ns in os.walk("/usr/include") for n in ns if n.endswith(".h"))
    source = system_bytes(include, 400000) or text[::-1]
    binary = system_bytes(["/usr/bin/python3", "/bin/bash", "/usr/bin/perl"], 500000)
    noise = bytes(rnd.getrandbits(8) for _ in range(100000))
    runs = b"".join(bytes([rnd.getrandbits(8)]) * rnd.choice([1, 2, 3, 100, 258, 259, 1000, 40000])
                    for _ in range(300))
    # A random block seen again just under 32 KB later: matches that reach
    # across the whole window.
    block = bytes(rnd.getrandbits(8) for _ in range(20000))
    far = block + bytes(rnd.getrandbits(8) for _ in range(12700)) + block + block[:5000]
    mixed = text[:300000] + binary[:200000] + noise[:50000] + source[:200000] + runs[:100000]
    corpus = {
        "empty": b"",
        "one": b"x",
        "text": text,
        "source": source,
        "binary": binary,
        "random": noise,
        "runs": runs,
        "far": far,
        "2048": text[:2048],
        "32768": mixed[:32768],
        "32769": mixed[:32769],
        "few-mb": mixed * 4 + noise,
    }
    return corpus


class Conformance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="volpar-conformance-")
        cls.corpus = make_corpus()
        for name, data in cls.corpus.items():
            with open(os.path.join(cls.tmp, name), "wb") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def decode(self, stream, raw, decoder):
        fd, path = tempfile.mkstemp(dir=self.tmp, suffix=".raw" if raw else ".gz")
        with os.fdopen(fd, "wb") as f:
            f.write(stream)
        try:
            p = subprocess.run([decoder] + (["--raw"] if raw else []) + [path], capture_output=True, timeout=60)
        finally:
            os.unlink(path)
        return p.returncode, p.stdout

    def check_all(self, jobs):
        """jobs: (label, stream, raw, expected output, None for a failure, or
        AS_HOST: the two host builds agree, and the DOS program with them)."""
        work = [(label, stream, raw, want, decoder) for label, stream, raw, want in jobs for decoder in DECODERS]
        results = list(POOL.map(lambda j: self.decode(j[1], j[2], j[4]), work))
        by_decoder = {(label, decoder): r for (label, _, _, _, decoder), r in zip(work, results)}
        for (label, _, _, want, decoder), (code, out) in zip(work, results):
            name = os.path.basename(decoder)
            if want is AS_HOST:
                self.assertEqual((code, out), by_decoder[label, DECODERS[0]], "%s: %s" % (name, label))
            elif want is None:
                self.assertEqual(code, 1, "%s: %s" % (name, label))
            else:
                self.assertEqual(code, 0, "%s: %s" % (name, label))
                self.assertTrue(out == want, "%s: %s: %d bytes, %d wanted" % (name, label, len(out), len(want)))
        if HOST_ONLY:
            return
        require_dosbox(self)
        # The DOS decoder: the same output as the compact host build, bytes
        # written before a failure included, and the same verdict (a gzip
        # member's trailer checked here from the CRC-32 and the place where
        # the decoder stopped).
        compact = {label: r for (label, _, _, _, d), r in zip(work, results) if d == DECODERS[1]}
        bodies = [(label, stream if raw else gzip_body(stream), raw, want) for label, stream, raw, want in jobs]
        batches = [bodies[i::DOS_BATCHES] for i in range(DOS_BATCHES)]
        dos = POOL.map(lambda b: run_dos_inflate([body or b"" for _, body, _, _ in b]), batches)
        for batch, outcomes in zip(batches, dos):
            for (label, body, raw, want), outcome in zip(batch, outcomes):
                self.assertIsNotNone(outcome, "INFLATE.EXE: %s: no result" % label)
                result, crc, after, out = outcome
                ok = result == 0
                if ok and not raw:
                    trailer = body[len(body) - after:][:8] if body is not None else b""
                    ok = (len(trailer) == 8 and int.from_bytes(trailer[:4], "little") == crc and
                          int.from_bytes(trailer[4:], "little") == len(out) % 2**32)
                host_code, host_out = compact[label]
                verdict = host_code == 0 if want is AS_HOST else want is not None
                self.assertEqual(ok, verdict, "INFLATE.EXE: %s: result %d" % (label, result))
                self.assertEqual(crc, zlib.crc32(out), "INFLATE.EXE: %s: CRC-32" % label)
                self.assertTrue(out == host_out, "INFLATE.EXE: %s: %d bytes, the host build %d" %
                                (label, len(out), len(host_out)))

    def test_zlib_every_level_and_strategy(self):
        strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED,
                      "huffman-only": zlib.Z_HUFFMAN_ONLY, "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
        jobs = []
        for name, data in self.corpus.items():
            levels = range(10) if len(data) < 1000000 else (0, 1, 6, 9)
            for level in levels:
                for sname, strategy in strategies.items():
                    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
                    jobs.append(("%s zlib -%d %s" % (name, level, sname), c.compress(data) + c.flush(), True, data))
        self.check_all(jobs)

    def test_zlib_flushes_split_blocks_anywhere(self):
        # Sync and full flushes end with an empty stored block, partial
        # flushes with an empty fixed block, Z_BLOCK leaves the next block
        # inside a byte.
        modes = [zlib.Z_SYNC_FLUSH, zlib.Z_FULL_FLUSH, zlib.Z_PARTIAL_FLUSH, zlib.Z_BLOCK]
        rnd = random.Random(3)
        jobs = []
        for name in ("text", "binary", "runs", "far"):
            data = self.corpus[name]
            for level in (1, 6, 9):
                c = zlib.compressobj(level, zlib.DEFLATED, -15)
                out, at = [], 0
                while at < len(data):
                    n = rnd.choice([1, 7, 100, 3000, 40000])
                    out.append(c.compress(data[at:at + n]))
                    out.append(c.flush(rnd.choice(modes)))
                    at += n
                out.append(c.flush())
                jobs.append(("%s zlib -%d with flushes" % (name, level), b"".join(out), True, data))
        self.check_all(jobs)

    def test_command_line_encoders(self):
        commands = [
            ["gzip", "-1", "-c"], ["gzip", "-9", "-c"], ["gzip", "-n", "-c"],
            ["pigz", "-c"], ["pigz", "-11", "-c"], ["pigz", "-9", "-b", "64", "-p", "4", "-c"],
            ["libdeflate-gzip", "-12", "-c"], ["libdeflate-gzip", "-1", "-c"],
            ["busybox", "gzip", "-c"],
            ["zopfli", "-c"],
            ["7z", "a", "-tgzip", "-mx=9", "-bd", "-y"], ["7z", "a", "-tgzip", "-mx=5", "-bd", "-y"],
        ]
        missing = [c[0] for c in commands if shutil.which(c[0]) is None]
        if missing and os.environ.get("CI") == "true":
            self.fail("encoders missing: %s" % missing)

        def encode(command, name):
            src = os.path.join(self.tmp, name)
            if len(self.corpus[name]) > 1000000:  # fewer zopfli iterations on the large file
                if command[0] == "zopfli":
                    command = command + ["--i3"]
                if command[:2] == ["pigz", "-11"]:
                    command = command + ["-I", "3"]
            if command[0] == "7z":
                out = os.path.join(self.tmp, "%s.%d.7z.gz" % (name, id(command)))
                subprocess.run(command + [out, src], check=True, capture_output=True)
                with open(out, "rb") as f:
                    stream = f.read()
                os.unlink(out)
                return stream
            return subprocess.run(command + [src], check=True, capture_output=True).stdout

        work = [(c, n) for c in commands if c[0] not in missing for n in self.corpus]
        streams = POOL.map(lambda w: encode(*w), work)
        self.check_all([(" ".join(c) + " " + n, s, False, self.corpus[n]) for (c, n), s in zip(work, streams)])

    def test_crafted_references_across_the_window(self):
        rnd = random.Random(32768)
        literals = lambda n: [rnd.getrandbits(8) for _ in range(n)]  # noqa: E731
        cases = {
            # The byte 32,768 back, again and again.
            "distance 32768": literals(32768) + [(258, 32768)] * 200 + [(3, 32768)],
            # A byte repeated 258 times at a time.
            "length 258 at distance 1": literals(1) + [(258, 1)] * 300,
            # Destinations across the window's end, with near and far sources.
            "across the end": literals(32768 - 100) + [(258, 1000), (258, 3), (200, 32768), (258, 32700)] +
                              literals(32768 - 300) + [(258, 7), (258, 258), (258, 32000)] * 3,
            # Sources across the window's end while the destination is not.
            "source across the end": literals(32768 + 500) + [(258, 600), (258, 32768 - 10), (100, 32768 - 100)] +
                                     literals(1000) + [(258, 2000)] * 20,
            # Distances that reach before the first byte copy zeros.
            "before the first byte": literals(10) + [(20, 30), (258, 32768), (5, 1)],
        }
        jobs = []
        for name, items in cases.items():
            want = dw.expand(items)
            w = dw.BitWriter()
            dw.fixed_block(w, items, final=False)
            dw.dynamic_block(w, items[-50:], final=True)
            stream, want = w.getvalue(), want + dw.expand(items[-50:], window=want[-32768:].rjust(32768, b"\0"))
            if name != "before the first byte":
                self.assertEqual(zlib.decompress(stream, -15), want, name)
            jobs.append((name, stream, True, want))
        self.check_all(jobs)

    def test_codes_of_15_bits(self):
        # Codes of every length from 1 to 15 bits: the literal/length code
        # below its 9-bit first level needs one level of sub-tables, the
        # distance code below its 6-bit first level two.
        lengths = list(range(1, 15)) + [15, 15]
        lit_symbols = [256, 65, 66, 67, 100, 101, 102, 257, 258, 260, 265, 270, 275, 280, 284, 285]
        lit_lengths = [0] * 286
        for symbol, n in zip(lit_symbols, lengths):
            lit_lengths[symbol] = n
        rnd = random.Random(15)
        items = [rnd.choice([65, 66, 67, 100, 101, 102]) for _ in range(400)]
        for symbol in lit_symbols[7:]:
            for distance in dw.DIST_BASE[:16]:
                items += [(dw.LENGTH_BASE[symbol - 257], distance), 65]
        w = dw.BitWriter()
        dw.dynamic_block(w, items, final=True, lit_lengths=lit_lengths, dist_lengths=lengths)
        stream, want = w.getvalue(), dw.expand(items)
        self.assertEqual(zlib.decompress(stream, -15), want)
        self.check_all([("15-bit codes", stream, True, want)])

    def test_distance_codes_of_one_symbol_or_none(self):
        # One used distance symbol with a 1-bit code, whatever HDIST; no
        # distance code at all (literals only); a length code met where
        # there is no distance code, or the unused 1-bit code met.
        data = self.corpus["runs"][:20000] + self.corpus["text"][:20000]
        jobs = []
        for symbol, hdist in ((0, 1), (0, 2), (5, 6), (5, 30), (29, 30)):
            distance = dw.DIST_BASE[symbol]
            lengths = [0] * hdist
            lengths[symbol] = 1
            w = dw.BitWriter()
            dw.dynamic_block(w, dw.matches_at(data, distance), final=True, dist_lengths=lengths)
            stream = w.getvalue()
            self.assertEqual(zlib.decompress(stream, -15), data)
            jobs.append(("distance symbol %d alone, HDIST %d" % (symbol, hdist), stream, True, data))
            w = dw.BitWriter()
            items = dw.matches_at(data[:3000], distance) + [("lit", 257), ("bits", 1, 1)]
            dw.dynamic_block(w, items, final=True, dist_lengths=lengths)
            jobs.append(("distance symbol %d alone, HDIST %d, the other code" % (symbol, hdist), w.getvalue(),
                         True, None))
        for hdist in (1, 30):
            w = dw.BitWriter()
            dw.dynamic_block(w, list(data[:25000]), final=False, dist_lengths=[0] * hdist)
            dw.dynamic_block(w, list(data[25000:]), final=True, dist_lengths=[0] * hdist)
            stream = w.getvalue()
            self.assertEqual(zlib.decompress(stream, -15), data)
            jobs.append(("no distance code, HDIST %d" % hdist, stream, True, data))
            for at in (0, 100, 33000):
                w = dw.BitWriter()
                items = list(data[:at]) + [("lit", 260), ("bits", 0, 16)] + list(data[at:at + 100])
                dw.dynamic_block(w, items, final=True, dist_lengths=[0] * hdist)
                jobs.append(("no distance code, HDIST %d, a length at %d" % (hdist, at), w.getvalue(), True, None))
        self.check_all(jobs)

    def test_bad_streams_fail_in_both_builds(self):
        good = zlib.compressobj(9, zlib.DEFLATED, -15)
        good = good.compress(self.corpus["text"][:50000]) + good.flush()
        w = dw.BitWriter()
        dw.fixed_block(w, [65, ("lit", 286)], final=True)
        invalid_length = w.getvalue()
        w = dw.BitWriter()
        dw.fixed_block(w, [65, ("lit", 257), ("dist", 31)], final=True)
        invalid_distance = w.getvalue()
        jobs = [("cut at %d" % n, good[:n], True, None) for n in (0, 1, 2, 10, 100, len(good) // 2, len(good) - 1)]
        jobs += [("type 3", b"\x07\x00", True, None), ("NLEN", b"\x01\x05\x00\xfb\xff hello", True, None),
                 ("code 286", invalid_length, True, None), ("distance 31", invalid_distance, True, None)]
        gz = zlib.compressobj(6, zlib.DEFLATED, 31)
        gz = gz.compress(self.corpus["text"]) + gz.flush()
        jobs += [("gzip with a wrong CRC-32", gz[:-8] + bytes([gz[-8] ^ 1]) + gz[-7:], False, None),
                 ("gzip without its trailer", gz[:-8], False, None)]
        # Damaged streams: one to three bits flipped anywhere in dynamic and
        # fixed blocks (invalid codes, distances before the first byte, runs
        # past the end); the decoders must agree on the output and verdict.
        fixed = zlib.compressobj(6, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
        fixed = fixed.compress(self.corpus["source"][:30000]) + fixed.flush()
        rnd = random.Random(14)
        for name, stream in (("dynamic", good), ("fixed", fixed)):
            for n in range(24):
                damaged = bytearray(stream)
                for _ in range(1 + n % 3):
                    damaged[rnd.randrange(len(damaged))] ^= 1 << rnd.randrange(8)
                jobs.append(("%s with flipped bits %d" % (name, n), bytes(damaged), True, AS_HOST))
        self.check_all(jobs)

    def test_damage_in_one_dos_run(self):
        # The DOS decoder meets damage as the compact host build does: the
        # conformance set's encodings of small inputs, the fuzz target's
        # seed and saved streams, and a block whose lone distance code is
        # 10 bits long, each whole, cut short and with bits flipped; all in
        # one DOSBox run, result for result and byte for byte.
        bases = []
        for name, data in self.corpus.items():
            data = data[:6000]
            for level, strategy in ((1, zlib.Z_DEFAULT_STRATEGY), (9, zlib.Z_DEFAULT_STRATEGY),
                                    (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY), (0, zlib.Z_DEFAULT_STRATEGY)):
                c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
                bases.append(c.compress(data) + c.flush())
        seeds = os.path.join(self.tmp, "seeds")
        subprocess.run([sys.executable, os.path.join(SOURCE, "fuzz", "make_seeds.py"), seeds], check=True,
                       capture_output=True, env=dict(os.environ, VOLPAR_BUILD=BUILD))
        for folder in (os.path.join(seeds, "fuzz_inflate"), os.path.join(SOURCE, "fuzz", "regressions", "fuzz_inflate")):
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    bases.append(f.read())
        w = dw.BitWriter()
        text = self.corpus["text"][:3000]
        dw.dynamic_block(w, list(text[:100]) + [(3, 1)] + list(text[103:]), final=True, dist_lengths=[10])
        bases.append(w.getvalue())
        rnd = random.Random(1996)
        streams = []
        for base in bases:
            streams.append(base)
            for _ in range(12):
                streams.append(base[:rnd.randrange(len(base) + 1)])
            for n in range(28):
                damaged = bytearray(base)
                for _ in range(1 + n % 3):
                    if damaged:
                        damaged[rnd.randrange(len(damaged))] ^= 1 << rnd.randrange(8)
                streams.append(bytes(damaged))
        self.assertGreater(len(streams), 3000)

        def host(stream):
            fd, path = tempfile.mkstemp(dir=self.tmp, suffix=".raw")
            with os.fdopen(fd, "wb") as f:
                f.write(stream)
            try:
                p = subprocess.run([DECODERS[1], "--raw", "--result", path], capture_output=True, timeout=60)
            finally:
                os.unlink(path)
            result, after = (int(x) for x in p.stderr.split())
            return result, after, p.stdout

        hosts = list(POOL.map(host, streams))
        if HOST_ONLY:
            return
        require_dosbox(self)
        started = time.monotonic()
        dos = run_dos_inflate(streams, timeout=300)
        seconds = time.monotonic() - started
        print("%d streams, %d refused by the host build, %.1f s in DOSBox" %
              (len(streams), sum(r != 0 for r, _, _ in hosts), seconds), file=sys.stderr)
        refused = 0
        for n, (stream, (result, after, out), outcome) in enumerate(zip(streams, hosts, dos)):
            label = "stream %d (%d bytes)" % (n, len(stream))
            self.assertIsNotNone(outcome, "INFLATE.EXE: %s: no result after %.0f s" % (label, seconds))
            dos_result, crc, dos_after, dos_out = outcome
            self.assertEqual(dos_result, result, "INFLATE.EXE: %s" % label)
            self.assertTrue(dos_out == out, "INFLATE.EXE: %s: %d bytes, the host build %d" %
                            (label, len(dos_out), len(out)))
            self.assertEqual(crc, zlib.crc32(out), "INFLATE.EXE: %s: CRC-32" % label)
            if result == 0:
                self.assertEqual(dos_after, after, "INFLATE.EXE: %s: bytes after the data" % label)
            refused += result != 0
        # The damage reached the decoder's refusals, not only its output.
        self.assertGreater(refused, len(streams) // 3)

    def test_dos_program_unpacks_a_gzip_payload(self):
        require_dosbox(self)
        files = {"TEXT.TXT": self.corpus["text"][:150000], "BINARY.BIN": self.corpus["binary"][:150000],
                 "FAR.BIN": self.corpus["far"], "RUNS.BIN": self.corpus["runs"][:100000]}
        buf = io.BytesIO()
        with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as tar:
            for name, data in files.items():
                info = tarfile.TarInfo(name)
                info.size, info.mtime = len(data), 1000000000
                tar.addfile(info, io.BytesIO(data))
        src = os.path.join(self.tmp, "payload.tar")
        with open(src, "wb") as f:
            f.write(buf.getvalue())
        payload = subprocess.run(["gzip", "-9", "-c", src], check=True, capture_output=True).stdout
        sfx = make_sfx(payload, os.path.join(self.tmp, "payload.exe"))
        # With the memory DOS has, and loaded above the first 64 KB (LOADFIX
        # keeps 64 KB below it).
        for before in ("", "LOADFIX -64\n"):
            with self.subTest(before=before):
                # LOADFIX traps DOSBox-X's WebAssembly engine (an engine
                # fault, measured): that run is DOSBox's alone.
                r = run_dos(sfx, timeout=300, before=before, dos="dosbox" if before else None)
                self.assertEqual(r.code, 0, r.text)
                got = read_tree(r.folder, upper=True)
                for name, data in files.items():
                    self.assertTrue(got.get(name) == data, name)


if __name__ == "__main__":
    main()
