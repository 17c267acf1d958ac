"""Emulated instructions per decompressed byte inside DOSBox.

DOSBox at "cycles=fixed N" emulates about N instructions per millisecond, so
the wall time of a run counts emulated instructions. The figure for an
extraction is (time - time of a run with nothing to extract) x N x 1000 /
bytes; beside it the same figure for the I/O floor program, which only reads
the decompressed tar and writes it back in 2048-byte pieces.

Then where the extraction's instructions go, stage by stage: INFLATE.EXE
(the decoder, write buffer and CRC-32 alone, on the raw deflate data) and
its builds that leave out one more stage each (the CRC-32, the writes, the
window flush, the match copy, everything but the reads); each stage's
figure is the difference between two neighbouring runs.

--extraction-only stops after the extraction's figure (a quick check of a
change to the decoder).

usage: python3 bench/dos_bench.py [BUILD_DIR] [--cycles N] [--mb M] [--runs R] [--extraction-only]"""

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
parser.add_argument("--extraction-only", action="store_true")
args = parser.parse_args()
os.environ["VOLPAR_BUILD"] = os.path.abspath(args.build)
import volpar_harness as h  # noqa: E402


def corpus(size):
    """A tar of text, source-like text and binary files, about size bytes."""
    rnd = random.Random(1)
    # Made-up words: a corpus that does not change with this script's text.
    words = [bytes(rnd.choice(b"etaoinshrdlucmfwypvbgk") for _ in range(rnd.randint(1, 10))) for _ in range(600)]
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
if args.extraction_only:
    print("DOSBox at cycles=fixed %d, %d bytes of tar, median of %d runs" % (args.cycles, len(tar), args.runs))
    print("extraction (volpar.exe): %.1f instructions per byte" % ((full - empty) * args.cycles * 1000.0 / len(tar)))
    raise SystemExit(0)


def place_tar(folder):
    with open(os.path.join(folder, "DATA.TAR"), "wb") as f:
        f.write(tar)


build = os.path.abspath(args.build)
floor = median_time(os.path.join(build, "iofloor.exe"), prepare=place_tar)
scale = args.cycles * 1000.0 / len(tar)

# The gzip member written above has a 10-byte header (no name) and an
# 8-byte trailer around the deflate data.
raw = gzip.compress(tar, 9, mtime=0)[10:-8]


def place_raw(folder):
    with open(os.path.join(folder, "IN.RAW"), "wb") as f:
        f.write(raw)


def stage_run(program, mode=""):
    return median_time(os.path.join(build, program), args="IN.RAW OUT.DAT" + mode, prepare=place_raw)


steps = [full, stage_run("inflate.exe"), stage_run("infnocrc.exe"), stage_run("infnocrc.exe", " n"),
         stage_run("infnofl.exe", " n"), stage_run("infnocp.exe", " n"), stage_run("inflate.exe", " r"), empty]
stages = ["tar reader, containers", "CRC-32", "DOS writes", "window flush, write buffer", "match copy",
          "symbol loop, tables, bit input", "DOS reads of the payload"]
print("DOSBox at cycles=fixed %d, %d bytes of tar, median of %d runs" % (args.cycles, len(tar), args.runs))
print("%-34s %10s %22s" % ("run", "seconds", "instructions per byte"))
print("%-34s %10.2f %22s" % ("nothing to extract", empty, "-"))
print("%-34s %10.2f %22.1f" % ("extraction (volpar.exe)", full, (full - empty) * scale))
print("%-34s %10.2f %22.1f" % ("I/O floor (read + write 2048 B)", floor, (floor - empty) * scale))
print()
print("where the extraction's instructions go (difference of two runs)")
print("%-34s %33s" % ("stage", "instructions per byte"))
for name, more, less in zip(stages, steps, steps[1:]):
    print("stage %-28s %33.1f" % (name, (more - less) * scale))
