"""Whole-process extraction of a ~100 MB .tar.gz SFX by the host build,
against `tar -xzf` of the same .tar.gz, both into a tmpfs folder. Runs
alternate, each into a fresh folder; the figure is the ratio of medians.

usage: python3 bench/extract_bench.py [BUILD_DIR] [--mb M] [--runs R]"""

import argparse
import io
import os
import shutil
import statistics
import subprocess
import tarfile
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--mb", type=float, default=100)
parser.add_argument("--runs", type=int, default=5)
args = parser.parse_args()
build = os.path.abspath(args.build)
host = os.path.join(build, "volpar")
stub = os.path.join(build, "volpar.exe")
shm = "/dev/shm" if os.path.isdir("/dev/shm") else tempfile.gettempdir()
work = os.path.join(tempfile.gettempdir(), "volpar-extract-bench")
os.makedirs(work, exist_ok=True)
tgz = os.path.join(work, "corpus-%d.tgz" % args.mb)


def make_corpus():
    """Real files (headers, Python sources, binaries) under short 8.3 names,
    so that both extractors write the same tree."""
    limit = int(args.mb * 1000 * 1000)
    roots = ["/usr/include", "/usr/lib/python3.11", "/usr/bin", "/usr/share/doc"]
    total = 0
    n = 0
    raw = os.path.join(work, "corpus.tar")
    with tarfile.open(raw, "w", format=tarfile.USTAR_FORMAT) as t:
        for root in roots:
            for dirpath, dirs, files in os.walk(root):
                dirs.sort()
                for name in sorted(files):
                    p = os.path.join(dirpath, name)
                    if os.path.islink(p) or not os.path.isfile(p):
                        continue
                    size = os.path.getsize(p)
                    if size == 0 or size > 20 * 1000 * 1000 or total + size > limit:
                        continue
                    ext = os.path.splitext(name)[1][1:4].lower() or "bin"
                    info = tarfile.TarInfo("d%03d/f%05d.%s" % (n // 500, n, ext))
                    info.size = size
                    info.mtime = 992606400
                    with open(p, "rb") as f:
                        t.addfile(info, f)
                    total += size
                    n += 1
                if total >= limit * 0.99:
                    break
    subprocess.run("gzip -6 -c %s > %s" % (raw, tgz), shell=True, check=True)
    os.remove(raw)


if not os.path.exists(tgz):
    make_corpus()
sfx = os.path.join(work, "corpus.exe")
with open(sfx, "wb") as out, open(stub, "rb") as a, open(tgz, "rb") as b:
    shutil.copyfileobj(a, out)
    shutil.copyfileobj(b, out)


def run(cmd, **kw):
    folder = tempfile.mkdtemp(dir=shm, prefix="volpar-x-")
    t0 = time.perf_counter()
    p = subprocess.run(cmd, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, **kw)
    t = time.perf_counter() - t0
    shutil.rmtree(folder)
    if p.returncode != 0:
        raise SystemExit("%s failed with %d" % (cmd, p.returncode))
    return t


ours, theirs = [], []
for _ in range(args.runs):
    ours.append(run([sfx], executable=host))
    theirs.append(run(["tar", "-xzf", tgz]))
a, b = statistics.median(ours), statistics.median(theirs)
print("extraction of %.0f MB (.tar.gz %.1f MB) into tmpfs, median of %d runs"
      % (args.mb, os.path.getsize(tgz) / 1e6, args.runs))
print("  build/volpar (host build)  %7.3f s" % a)
print("  tar -xzf                   %7.3f s" % b)
print("  ratio volpar / tar         %7.2f" % (a / b))
