"""volpar-pack's compression against gzip -9 and libdeflate-gzip -12 on the
same tar, for a few folders: the demo folder, the project's own sources,
Debian's licence texts and a mixed sample of binaries and text. Prints each
one's deflate bytes (payload without the gzip header and trailer) and
whole-process times.
usage: python3 bench/pack_bench.py [BUILD_DIR]"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "build"))
PACK = os.path.join(BUILD, "volpar-pack")
STUB = os.path.join(BUILD, "volpar.exe")


def copy_tree(dest, sources):
    for src in sources:
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, os.path.basename(src)), symlinks=False,
                            ignore=shutil.ignore_patterns("__pycache__"))


def mixed_sample(dest, limit=8 << 20):
    """Programs from /usr/bin, Perl and Python modules, up to limit bytes."""
    os.makedirs(dest)
    total = 0
    for folder in ("/usr/bin", "/usr/share/perl5", "/usr/lib/python3/dist-packages"):
        for root, _, names in sorted(os.walk(folder)):
            for n in sorted(names):
                p = os.path.join(root, n)
                if os.path.islink(p) or not os.path.isfile(p) or total >= limit:
                    continue
                size = os.path.getsize(p)
                if size > 1 << 20:
                    continue
                shutil.copyfile(p, os.path.join(dest, "%05d_%s" % (total % 99991, n)))
                total += size
    return dest


def timed(args, **kw):
    start = time.monotonic()
    p = subprocess.run(args, capture_output=True, check=True, **kw)
    return p.stdout, time.monotonic() - start


def deflate_body(gz):
    """The deflate stream of a gzip member: after the header (with its name) and before the trailer."""
    flags = gz[3]
    pos = 10
    if flags & 0x08:
        pos = gz.index(b"\0", pos) + 1
    return len(gz) - pos - 8


def main():
    work = tempfile.mkdtemp(prefix="volpar-pack-bench-")
    try:
        folders = [("demo folder", os.path.join(SOURCE, "demo", "folder"))]
        sources = os.path.join(work, "sources")
        copy_tree(sources, [os.path.join(SOURCE, d) for d in ("src", "tests", "tools", "fuzz", "bench")])
        folders.append(("project sources", sources))
        licences = os.path.join(work, "licences")
        copy_tree(licences, ["/usr/share/common-licenses"])
        folders.append(("licence texts", licences))
        folders.append(("mixed binaries and text", mixed_sample(os.path.join(work, "mixed"))))
        print("%-26s %10s %10s %10s %10s %8s %8s %8s" % ("folder", "tar", "gzip -9", "ld -12", "volpar",
                                                         "/gzip", "s gzip", "s volpar"))
        ratios = []
        for title, folder in folders:
            out = os.path.join(work, "out.exe")
            _, pack_seconds = timed([PACK, "--stub", STUB, folder, out])
            with open(out, "rb") as f:
                payload = f.read()[os.path.getsize(STUB):]
            d = zlib.decompressobj(31)
            tar = d.decompress(payload) + d.flush()
            tar_path = os.path.join(work, "t.tar")
            with open(tar_path, "wb") as f:
                f.write(tar)
            gz, gzip_seconds = timed(["gzip", "-9cn", tar_path])
            ld, _ = timed(["libdeflate-gzip", "-12", "-c", tar_path]) if shutil.which("libdeflate-gzip") else (b"", 0)
            ours = deflate_body(payload)
            ratios.append(ours / deflate_body(gz))
            print("%-26s %10d %10d %10s %10d %8.4f %8.2f %8.2f" % (
                title, len(tar), deflate_body(gz), deflate_body(ld) if ld else "-", ours, ratios[-1],
                gzip_seconds, pack_seconds))
        print("volpar-pack deflate bytes / gzip -9's, worst of the folders: %.4f" % max(ratios))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
