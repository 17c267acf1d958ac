"""Emulated instructions per decompressed byte inside DOSBox.

DOSBox at "cycles=fixed N" emulates about N instructions per millisecond, so
the wall time of a run counts emulated instructions. The figure for an
extraction is (time - time of a run with nothing to extract) x N x 1000 /
bytes; beside it the same figure for the I/O floor program, which only reads
the decompressed tar and writes it back in 2048-byte pieces.

Each corpus is a tar of about M MB made the same way every time (sorted
walks with a size cap, seeded random bytes), packed as one gzip -9 member:
  text      text documents and man pages (unpacked) from /usr/share
  source    C headers from /usr/include
  programs  ELF programs and libraries from /usr/bin and /usr/lib
  stored    random bytes (the payload is stored blocks)
  mix       made-up text, repeats and random bytes (the synthetic mix)

Then where the extraction's instructions go, stage by stage: INFLATE.EXE
(the decoder, write buffer and CRC-32 alone, on the raw deflate data) and
its builds that leave out one more stage each (the CRC-32, the writes, the
window flush, the match copy, everything but the reads); each stage's
figure is the difference between two neighbouring runs.

DOSBox-X's figure for the mix follows, measured the same way (DOSBox's
figures are the reference).

--extraction-only stops after the extraction's figures (a quick check of a
change to the decoder); --corpus NAME (repeatable) takes only those corpora.

usage: python3 bench/dos_bench.py [BUILD_DIR] [--cycles N] [--mb M] [--runs R] [--extraction-only]
                                  [--corpus NAME]..."""

import argparse
import gzip
import io
import os
import random
import shutil
import statistics
import sys
import tarfile
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)

CORPORA = ["text", "source", "programs", "stored", "mix"]
# The corpora that are folders of pack_bench's, by its titles.
FOLDER_TITLES = {"text": "text docs", "source": "C headers", "programs": "ELF programs", "stored": "random"}

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--cycles", type=int, default=20000)
parser.add_argument("--mb", type=float, default=3.0)
parser.add_argument("--runs", type=int, default=3)
parser.add_argument("--extraction-only", action="store_true")
parser.add_argument("--corpus", action="append", choices=CORPORA)
args = parser.parse_args()
os.environ["VOLPAR_BUILD"] = os.path.abspath(args.build)
import volpar_harness as h  # noqa: E402
from pack_bench import folders  # noqa: E402


def mix_corpus(size):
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


def folder_tar(folder):
    """A tar of the files below folder, in sorted order, each under a short
    DOS name of its own (the extraction's cost, not the name mapping's)."""
    buf = io.BytesIO()
    n = 0
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                with open(os.path.join(root, name), "rb") as f:
                    data = f.read()
                info = tarfile.TarInfo("F%05d.DAT" % n)
                info.size = len(data)
                info.mtime = 992606400
                t.addfile(info, io.BytesIO(data))
                n += 1
    return buf.getvalue()


def make_tars(names, size):
    """{corpus name: tar bytes} for the names asked for."""
    tars = {}
    work = tempfile.mkdtemp(prefix="volpar-dosbench-corpus-")
    try:
        titles = [FOLDER_TITLES[n] for n in names if n in FOLDER_TITLES]
        made = dict(folders(work, size, 0, titles=titles, random_size=size,
                            random_bytes=random.Random(2).randbytes))
        for n in names:
            tars[n] = mix_corpus(size) if n == "mix" else folder_tar(made[FOLDER_TITLES[n]])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return tars


def timed(sfx, dos="dosbox", **kw):
    t0 = time.perf_counter()
    r = h.run_dos(sfx, cycles="fixed %d" % args.cycles, timeout=1200, dos=dos, **kw)
    return time.perf_counter() - t0, r


def median_time(sfx, dos="dosbox", **kw):
    times = []
    for _ in range(args.runs):
        t, r = timed(sfx, dos=dos, **kw)
        if r.code not in (0,):
            raise SystemExit("run failed with exit code %s:\n%s" % (r.code, r.text[-2000:]))
        times.append(t)
    return statistics.median(times)


names = args.corpus or CORPORA
tars = make_tars(names, int(args.mb * 1024 * 1024))
work = tempfile.mkdtemp(prefix="volpar-dosbench-")
build = os.path.abspath(args.build)

empty_times = []
for _ in range(args.runs):
    t, r = timed(h.STUB)
    empty_times.append(t)
empty = statistics.median(empty_times)


def per_byte(seconds, tar):
    """Emulated instructions per byte of tar for seconds of emulation."""
    return seconds * args.cycles * 1000.0 / len(tar)


def payload_of(tar):
    return gzip.compress(tar, 9, mtime=0)


def floor_time(tar):
    def place_tar(folder):
        with open(os.path.join(folder, "DATA.TAR"), "wb") as f:
            f.write(tar)
    return median_time(os.path.join(build, "iofloor.exe"), prepare=place_tar)


print("DOSBox at cycles=fixed %d, median of %d runs; nothing to extract: %.2f s" % (args.cycles, args.runs, empty))
print("%-10s %10s %10s %8s | %22s %10s" % ("corpus", "tar bytes", "gzip -9", "ratio", "instructions per byte", "I/O floor"))
full = {}
for n in names:
    tar = tars[n]
    payload = payload_of(tar)
    sfx = h.make_sfx(payload, os.path.join(work, n + ".exe"))
    full[n] = median_time(sfx, keys=b"")
    floor = "" if args.extraction_only else "%10.1f" % per_byte(floor_time(tar) - empty, tar)
    print("%-10s %10d %10d %8.3f | %22.1f %10s" % (n, len(tar), len(payload), len(payload) / len(tar),
                                                 per_byte(full[n] - empty, tar), floor), flush=True)

# DOSBox-X's figure for the mix beside DOSBox's (DOSBox's are the
# reference): the same extraction and empty run there, timed the same way.
if "mix" in names and h.dosbox_x_missing() is None:
    empty_x = statistics.median(timed(h.STUB, dos="dosbox-x")[0] for _ in range(args.runs))
    full_x = median_time(os.path.join(work, "mix.exe"), dos="dosbox-x", keys=b"")
    print("DOSBox-X (MS-DOS 3.30) at cycles=fixed %d, mix: %.1f instructions per byte (DOSBox %.1f)"
          % (args.cycles, per_byte(full_x - empty_x, tars["mix"]), per_byte(full["mix"] - empty, tars["mix"])),
          flush=True)
if args.extraction_only:
    raise SystemExit(0)


def stage_times(n):
    # The gzip member written above has a 10-byte header (no name) and an
    # 8-byte trailer around the deflate data.
    raw = payload_of(tars[n])[10:-8]

    def place_raw(folder):
        with open(os.path.join(folder, "IN.RAW"), "wb") as f:
            f.write(raw)

    def stage_run(program, mode=""):
        return median_time(os.path.join(build, program), args="IN.RAW OUT.DAT" + mode, prepare=place_raw)

    return [full[n], stage_run("inflate.exe"), stage_run("infnocrc.exe"), stage_run("infnocrc.exe", " n"),
            stage_run("infnofl.exe", " n"), stage_run("infnocp.exe", " n"), stage_run("inflate.exe", " r"), empty]


stages = ["tar reader, containers", "CRC-32", "DOS writes", "window flush, write buffer", "match copy",
          "symbol loop, tables, bit input", "DOS reads of the payload"]
steps = {n: stage_times(n) for n in names}
print()
print("where the extraction's instructions go (instructions per byte, difference of two runs)")
print("%-36s" % "stage" + "".join(" %9s" % n for n in names))
for i, stage in enumerate(stages):
    print("stage %-30s" % stage + "".join(" %9.1f" % per_byte(steps[n][i] - steps[n][i + 1], tars[n]) for n in names))
shutil.rmtree(work, ignore_errors=True)
