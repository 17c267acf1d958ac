"""Emulated instructions per decompressed byte inside DOSBox.

DOSBox at "cycles=fixed N" emulates about N instructions per millisecond, so
the wall time of a run counts emulated instructions. The figure for an
extraction is (time - time of a run with nothing to extract) x N x 1000 /
bytes; beside it the same figure for the I/O floor program, which only reads
the decompressed tar and writes it back in 2048-byte pieces.

usage: python3 bench/dos_bench.py [BUILD_DIR] [--cycles N] [--mb M] [--runs R]"""

import argparse
import gzip
import io
import os
import random
import statistics
import sys
import tarfile
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--cycles", type=int, default=20000)
parser.add_argument("--mb", type=float, default=3.0)
parser.add_argument("--runs", type=int, default=3)
args = parser.parse_args()
os.environ["VOLPAR_BUILD"] = os.path.abspath(args.build)
import volpar_harness as h  # noqa: E402


def corpus(size):
    """A tar of text, source-like text and binary files, about size bytes."""
    rnd = random.Random(1)
    words = [w.encode() for w in open(__file__).read().split()]
    buf = io.BytesIO()
    total = 0
    n = 0
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        while total < size:
            kind = n % 3
            length = rnd.randrange(20000, 400000)
            if kind == 0:
                data = b" ".join(rnd.choice(words) for _ in range(length // 6))
            elif kind == 1:
                data = bytes(rnd.randrange(64) for _ in range(length // 8)) * 8
            else:
                data = rnd.randbytes(length // 4) + bytes(length // 4) + rnd.randbytes(length // 2)
            info = tarfile.TarInfo("F%05d.DAT" % n)
            info.size = len(data)
            info.mtime = 992606400
            t.addfile(info, io.BytesIO(data))
            total += len(data)
            n += 1
    return buf.getvalue()


def timed(sfx, **kw):
    t0 = time.perf_counter()
    r = h.run_dos(sfx, cycles="fixed %d" % args.cycles, timeout=1200, **kw)
    return time.perf_counter() - t0, r


def median_time(sfx, **kw):
    times = []
    for _ in range(args.runs):
        t, r = timed(sfx, **kw)
        if r.code not in (0,):
            raise SystemExit("run failed with exit code %s:\n%s" % (r.code, r.text[-2000:]))
        times.append(t)
    return statistics.median(times)


tar = corpus(int(args.mb * 1024 * 1024))
work = tempfile.mkdtemp(prefix="volpar-dosbench-")
sfx = h.make_sfx(gzip.compress(tar, 9, mtime=0), os.path.join(work, "bench.exe"))

empty_times = []
for _ in range(args.runs):
    t, r = timed(h.STUB)
    empty_times.append(t)
empty = statistics.median(empty_times)
full = median_time(sfx, keys=b"")


def place_tar(folder):
    with open(os.path.join(folder, "DATA.TAR"), "wb") as f:
        f.write(tar)


floor = median_time(os.path.join(os.path.abspath(args.build), "iofloor.exe"), prepare=place_tar)
scale = args.cycles * 1000.0 / len(tar)
print("DOSBox at cycles=fixed %d, %d bytes of tar, median of %d runs" % (args.cycles, len(tar), args.runs))
print("%-34s %10s %22s" % ("run", "seconds", "instructions per byte"))
print("%-34s %10.2f %22s" % ("nothing to extract", empty, "-"))
print("%-34s %10.2f %22.1f" % ("extraction (volpar.exe)", full, (full - empty) * scale))
print("%-34s %10.2f %22.1f" % ("I/O floor (read + write 2048 B)", floor, (floor - empty) * scale))
