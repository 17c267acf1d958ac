"""Seed corpora for the fuzz targets, made from small fixtures of the kinds
the tests use: tar archives, gzip and zip payloads, raw deflate streams.
usage: python3 fuzz/make_seeds.py OUTDIR"""

import gzip
import io
import os
import sys
import tarfile
import zipfile
import zlib

out = sys.argv[1]


def tar_bytes():
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.USTAR_FORMAT) as t:
        for name, data in [("dir/", None), ("dir/readme.txt", b"hello\n" * 40),
                           ("longfilename.text", bytes(range(256)) * 9), ("empty", b"")]:
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = 992606400
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    return buf.getvalue()


def save(target, name, data):
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


tar = tar_bytes()
raw = {}
for level in (0, 1, 6, 9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    raw["level%d" % level] = c.compress(tar) + c.flush()
c = zlib.compressobj(6, zlib.DEFLATED, -15, 9, zlib.Z_FIXED)
raw["fixed"] = c.compress(tar) + c.flush()

gz = gzip.compress(tar, mtime=992606400)
zbuf = io.BytesIO()
with zipfile.ZipFile(zbuf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("archive.tar", tar)
zp = zbuf.getvalue()

for name, data in raw.items():
    save("fuzz_inflate", name, data)
save("fuzz_tar", "archive", tar)
for target in ("fuzz_container", "fuzz_run"):
    save(target, "gzip", gz)
    save(target, "zip", zp)
save("fuzz_name_map", "names", b"a/b/../.profile/verylongname.text.gz")
