"""volpar-pack's compression against gzip -9, zopfli, libdeflate-gzip -12,
7z -mx9 (gzip format) and pigz -11 on the same tar, for four kinds of folder
(C headers, text documents, ELF programs, a mix with compressed files) and
for zeros and random bytes. Prints each one's deflate bytes (the payload
without the gzip header and trailer), its ratio to zopfli's, and each
program's CPU time (user + system) and peak memory, measured by GNU time (/usr/bin/time).
volpar-pack's figures are the whole packer's: reading the files, the tar and
the compression.
usage: python3 bench/pack_bench.py [BUILD_DIR] [--size MB] [--zeros MB] [--skip-slow]
  --size MB     bytes taken into each folder (default 4)
  --zeros MB    size of the zeros file (default 300)
  --skip-slow   leave zopfli and pigz -11 out for zeros and random"""

import argparse
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import zlib

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TOOL_TIMEOUT = 900  # seconds; a tool that takes longer shows "-"


def take(sources, dest, limit, keep, unpack_gz=False):
    """Copies files from sources into dest (sorted walk) until limit bytes."""
    total = 0
    for src in sources:
        for root, dirs, names in os.walk(src):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(root, n)
                if total >= limit or os.path.islink(p) or not os.path.isfile(p) or not keep(p):
                    continue
                if os.path.getsize(p) > 1 << 20:
                    continue
                with open(p, "rb") as f:
                    data = f.read()
                if unpack_gz and n.endswith(".gz"):
                    try:
                        data, n = gzip.decompress(data), n[:-3]
                    except OSError:
                        continue
                q = os.path.join(dest, os.path.relpath(root, "/"), n)
                os.makedirs(os.path.dirname(q), exist_ok=True)
                with open(q, "wb") as f:
                    f.write(data)
                total += len(data)
    return total


def is_elf(p):
    with open(p, "rb") as f:
        return f.read(4) == b"\x7fELF"


def folders(work, size, zeros, titles=None, random_size=20 << 20, random_bytes=os.urandom):
    """(title, folder) for each input, made under work; only those named in
    titles when it is given. random_bytes(n) gives the random file's bytes."""
    made = []

    def folder(title, fill):
        if titles is not None and title not in titles:
            return
        d = os.path.join(work, title.replace(" ", "_"))
        os.makedirs(d)
        fill(d)
        made.append((title, d))

    folder("C headers", lambda d: take(["/usr/include"], d, size, lambda p: p.endswith(".h")))
    folder("text docs", lambda d: take(["/usr/share/common-licenses", "/usr/share/man/man1", "/usr/share/man/man3",
                                        "/usr/share/doc"], d, size, lambda p: not p.endswith((".png", ".jpg")),
                                       unpack_gz=True))
    folder("ELF programs", lambda d: take(["/usr/bin", "/usr/lib/x86_64-linux-gnu"], d, size, is_elf))

    def mix(d):
        part = size // 4
        take(["/usr/share/doc"], d, part, lambda p: p.endswith(".gz"))
        take(["/usr/share/icons", "/usr/share/pixmaps"], d, part, lambda p: p.endswith(".png"))
        take(["/usr/lib/python3/dist-packages"], d, part, lambda p: p.endswith(".py"))
        take(["/usr/lib/x86_64-linux-gnu"], d, part, is_elf)
    folder("mix with compressed", mix)

    def write(name, size_bytes, byte_source):
        def fill(d):
            with open(os.path.join(d, name), "wb") as f:
                left = size_bytes
                while left:
                    n = min(left, 1 << 20)
                    f.write(byte_source(n))
                    left -= n
        return fill
    folder("zeros", write("zeros.bin", zeros, bytes))
    folder("random", write("random.bin", random_size, random_bytes))
    return made


def measured(args, stdin_path=None, timeout=TOOL_TIMEOUT):
    """(stdout, CPU seconds, peak MB) of a child run under GNU time, or None past the timeout."""
    with tempfile.NamedTemporaryFile("r") as usage, tempfile.TemporaryFile() as out:
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        try:
            subprocess.run(["/usr/bin/time", "-o", usage.name, "-f", "%U %S %M"] + args, stdin=stdin, stdout=out,
                           stderr=subprocess.DEVNULL, timeout=timeout, check=True)
        except subprocess.TimeoutExpired:
            return None
        finally:
            if stdin_path:
                stdin.close()
        user, system, peak_kb = usage.read().split()[-3:]
        out.seek(0)
        return out.read(), float(user) + float(system), int(peak_kb) / 1024


def gzip_body(gz):
    """Bytes of the deflate stream of a gzip member: after the header (and its name) and before the trailer."""
    flags, pos = gz[3], 10
    if flags & 0x04:
        pos += 2 + gz[pos] + 256 * gz[pos + 1]
    if flags & 0x08:
        pos = gz.index(b"\0", pos) + 1
    if flags & 0x10:
        pos = gz.index(b"\0", pos) + 1
    if flags & 0x02:
        pos += 2
    return len(gz) - pos - 8


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("build", nargs="?", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--size", type=float, default=4)
    ap.add_argument("--zeros", type=float, default=300)
    ap.add_argument("--skip-slow", action="store_true")
    opts = ap.parse_args()
    build = os.path.abspath(opts.build)
    pack, stub = os.path.join(build, "volpar-pack"), os.path.join(build, "volpar.exe")
    tools = [("gzip -9", ["gzip", "-9cn"]), ("zopfli", ["zopfli", "-c"]), ("ld -12", ["libdeflate-gzip", "-12", "-c"]),
             ("7z -mx9", None), ("pigz -11", ["pigz", "-11", "-c"])]
    work = tempfile.mkdtemp(prefix="volpar-pack-bench-")
    try:
        inputs = folders(work, int(opts.size * (1 << 20)), int(opts.zeros * (1 << 20)))
        head = "%-20s %11s" % ("input", "tar")
        for name, _ in [("volpar", 0)] + tools:
            head += " | %-8s %11s %7s %7s %6s" % (name, "bytes", "/zopfli", "cpu s", "MB")
        print(head)
        for title, folder in inputs:
            out = os.path.join(work, "out.exe")
            r = measured([pack, "--stub", stub, folder, out])
            with open(out, "rb") as f:
                payload = f.read()[os.path.getsize(stub):]
            d = zlib.decompressobj(31)
            tar_path = os.path.join(work, "t.tar")
            with open(tar_path, "wb") as f:
                f.write(d.decompress(payload) + d.flush())
            os.remove(out)
            rows = [("volpar", gzip_body(payload), r[1], r[2])]
            slow = opts.skip_slow and title in ("zeros", "random")
            for name, args in tools:
                if name == "7z -mx9":
                    gz_path = os.path.join(work, "t.tar.gz")
                    if os.path.exists(gz_path):
                        os.remove(gz_path)
                    m = measured(["7z", "a", "-tgzip", "-mx9", gz_path, tar_path]) if shutil.which("7z") else None
                    if m:
                        with open(gz_path, "rb") as f:
                            m = (f.read(), m[1], m[2])
                elif shutil.which(args[0]) and not (slow and name in ("zopfli", "pigz -11")):
                    m = measured(args + [tar_path] if name == "zopfli" else args, None if name == "zopfli" else tar_path)
                else:
                    m = None
                rows.append((name, gzip_body(m[0]), m[1], m[2]) if m else (name, None, None, None))
            zop = [r for r in rows if r[0] == "zopfli"][0][1]
            line = "%-20s %11d" % (title, os.path.getsize(tar_path))
            for name, size, cpu, mb in rows:
                if size is None:
                    line += " | %-8s %11s %7s %7s %6s" % (name, "-", "-", "-", "-")
                else:
                    line += " | %-8s %11d %7s %7.2f %6.0f" % (name, size, "%.4f" % (size / zop) if zop else "-", cpu, mb)
            print(line, flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
