"""Real archives that nobody on this project wrote: npm packages as the
registry serves them (npm pack NAME@VERSION gives the .tgz its publisher
uploaded, a gzip member holding a tar written by node's tar or another
publishing tool), pinned by version and SHA-256 and kept in a cache outside
the repository ($XDG_CACHE_HOME/volpar/npm, or ~/.cache/volpar/npm). A
download that fails or does not match fails the test.

Each one is extracted by the host build, as its .tgz and some as a zip
payload too, and the tree left is compared, file by file, with what Python's
tarfile reads from the same tar under the program's DOS names (computed by
the program's own mapping, through volpar-map-names), the entries taken in
archive order: a directory entry makes the directory and its parents, a
file its parents and the file, and a file whose DOS path is already taken
is overwritten, since the runs answer Always at the overwrite prompt (two
run again with no input, which skips: the first file stays). A sample runs
inside DOSBox too and is compared with the host build's tree, case folded
(where names differ only in case on the host, with the same model for
one-case names)."""

import hashlib
import io
import os
import shutil
import subprocess
import tarfile
import tempfile
import threading
import unittest
import zipfile
import zlib

from volpar_harness import (BUILD, after_banner, main, make_sfx, parallel_map, read_tree,
                            require_dosbox, run_dos, run_host)

MAP_NAMES = os.path.join(BUILD, "volpar-map-names")
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "volpar", "npm")

# Package, SHA-256 of its .tgz, what it brings that the others do not.
PACKAGES = [
    ("lodash@4.17.21", "6a087ac9e5702a0c9d60fbcd48696012646ec8df1491dea472b150e79fcaf804",
     "1,054 files in two levels, 144 collisions after the mapping and 3 more on DOS, where only case"
     " told them apart (_ListCache.js, _listCacheClear.js)"),
    ("core-js@3.37.1", "45e9158b49e8f0e7848394898c88ded1c999ac252563042a21465e45668038f6",
     "3,487 files, 655 collisions after the mapping"),
    ("rxjs@7.8.1", "c532167725ab7d085123209156c93cef22f2479cb9c8527060f1cd903aa9d149",
     "2,277 files six folders deep, mapped paths of 51 characters, 1,113 collisions and 15 more on DOS"
     " (Animation, animationFrame)"),
    ("typescript@5.4.5", "154fae77169f04155ac52d521ac59abb07c9be29ea3744732adbf9f14abb2440",
     "32 MB of tar, single files of several MB, .d.ts names cut to .d"),
    ("moment@2.30.1", "52219a9fee5e1faade4c72536c173c54cedd5e2619272dd0c251a30aeafcde8c",
     "539 files, locale names with dashes, four levels"),
    ("@babel/runtime@7.24.7", "8062bafc44e3d1be9c93d95c4badda2d4dd5c5925aa67894fcccdaab9d9566e0",
     "a scoped package; helper names that share their first eight characters"),
    ("font-awesome@4.7.0", "92042b715919e17499ded134884b0318fd88041efac9b0f3204069df52222a61",
     "binary fonts (.eot .otf .ttf .woff .woff2), the dot file .npmignore"),
    ("@mdi/font@7.4.47", "66131558352dc8df724feac30f3b7bf7ee7311a79e4f8436f3637c0993edb773",
     "6 MB of binary fonts, the dot folder .github"),
    ("es5-ext@0.10.64", "e8e64fee8cd0ccc432438b38dd8bfdb18b794fe811badcb045f3da633299349f",
     "folders named #, names beginning with _, the dot file .eslintrc.json"),
    ("@types/node@20.14.2", "731e6821b9821af5886b72c0ce384f50ab512e14e92823b94d97c849dc246ca5",
     "written by another tool: directory entries, owner names, 2024 times, a top folder other than package/"),
    ("bootstrap-icons@1.11.3", "c68c68dc483cc06c897873d2452e23d33f21865d205edc51349332313bdfdae5",
     "2,060 files in one folder, 995 of them overwriting an earlier one"),
    ("@fontsource/roboto@5.0.13", "ad6b890af359e189e58ba5f8446d2aeac4395996527b35daa12433d54b805e39",
     "168 binary web fonts whose long names collide"),
    ("highlight.js@11.9.0", "db2a70542f61a7ee55c82d7fa13a5a4ec3df690fb1c9476c0d7b8500d4bfab30",
     "1,535 files, images (.png .jpg) among style sheets"),
    ("caniuse-lite@1.0.30001636", "a4823488eb33fedb78cf4f0888bd0ba763d71f1c9c4b43f88c8753abae7773ce",
     "837 small data files, region files named by two letters"),
    ("pdfjs-dist@4.4.168", "026056ab83455fff5205317a1d076fe69cb9ad2254e526dcb00efae54f8ba78d",
     "37 MB of tar: 168 binary CMaps, Type 1 and TrueType fonts, five folders deep"),
    ("date-fns@3.6.0", "a8fe07bb86cfe3c75fbc6d4718816b0e5eb1ce6ba43930b961e9dbec73e68300",
     "4,782 files, 26 MB, 1,787 collisions (.d.ts, .d.mts and .d.cts all map to .d)"),
    ("bootstrap@5.3.3", "38cee936dbd80138de6775683149f22e9226fc2d654392337a921f53000c789e",
     "10 MB, source maps of a few hundred KB, .scss sources"),
    ("emoji-datasource@15.1.2", "1d142996dcf987d27bee4e98706fb5bfb2bbf4157b1186e78f883aaa695146eb",
     "25 MB of PNG sheets that deflate barely compresses"),
]

# Also carried as a zip payload (the tar in one deflated zip entry).
AS_ZIP = {"moment@2.30.1", "@types/node@20.14.2", "core-js@3.37.1"}
# Run once more with no input, so that the overwrite prompt skips: the first
# of the entries that collide stays.
SKIPPING = {"lodash@4.17.21", "bootstrap-icons@1.11.3"}
# Run inside DOSBox as well (each takes a few seconds there).
IN_DOS = {"lodash@4.17.21", "es5-ext@0.10.64", "font-awesome@4.7.0", "@types/node@20.14.2",
          "moment@2.30.1", "@fontsource/roboto@5.0.13"}
ZIP_IN_DOS = {"moment@2.30.1"}

_lock = threading.Lock()


def file_name(pkg):
    """The name npm pack gives the .tgz: scope and name joined by "-"."""
    name, version = pkg.rsplit("@", 1)
    return "%s-%s.tgz" % (name.lstrip("@").replace("/", "-"), version)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fetch(pkg, digest):
    """The package's .tgz from the cache, downloaded first if it is not
    there or does not match. Raises AssertionError when the download fails
    or gives other bytes."""
    path = os.path.join(CACHE, file_name(pkg))
    if os.path.exists(path) and sha256(path) == digest:
        return path
    npm = shutil.which("npm")
    if npm is None:
        raise AssertionError("npm is not installed: tools/install-deps.sh brings it")
    with _lock:
        os.makedirs(CACHE, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="download-", dir=CACHE)
    try:
        env = dict(os.environ, npm_config_update_notifier="false", npm_config_fund="false",
                   npm_config_audit="false")
        p = subprocess.run([npm, "pack", pkg, "--ignore-scripts", "--pack-destination", scratch],
                           cwd=scratch, env=env, capture_output=True, timeout=600,
                           stdin=subprocess.DEVNULL)
        got = os.path.join(scratch, file_name(pkg))
        if p.returncode != 0 or not os.path.exists(got):
            detail = p.stderr.decode("utf-8", "replace")[-2000:]
            raise AssertionError("npm pack %s failed (%d): %s" % (pkg, p.returncode, detail))
        actual = sha256(got)
        if actual != digest:
            raise AssertionError("%s: SHA-256 %s, pinned %s" % (pkg, actual, digest))
        os.replace(got, path)
        return path
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def tar_of(tgz):
    with open(tgz, "rb") as f:
        return zlib.decompress(f.read(), 31)


def zip_payload(tar):
    """The tar as the one entry of a zip, deflated, as zip writes it."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(zipfile.ZipInfo("package.tar", (2001, 6, 15, 12, 0, 0)), tar,
                   compress_type=zipfile.ZIP_DEFLATED)
    return out.getvalue()


def map_names(names):
    """The DOS path of each raw tar name (bytes), by the program's mapping."""
    p = subprocess.run([MAP_NAMES], input=b"".join(n + b"\0" for n in names), capture_output=True,
                       check=True)
    return p.stdout.split(b"\0")[:-1]


def entries(tar):
    """(raw name field, is a directory, data) for each entry in archive
    order, as tarfile finds them. The program reads the 100-byte name field
    alone (no ustar prefix, no pax or GNU long names), so that is the name
    taken; its data are the bytes after the header, checked against what
    tarfile extracts for a regular file."""
    out = []
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as t:
        for m in t.getmembers():
            assert m.offset_data == m.offset + 512, "%s: extended header records" % m.name
            raw = tar[m.offset:m.offset + 100].split(b"\0")[0]
            data = tar[m.offset_data:m.offset_data + m.size]
            if m.isreg():
                assert t.extractfile(m).read() == data, m.name
            out.append((raw, m.isdir() or raw.endswith(b"/"), data))
    return out


def model(tar, fold, overwrite=True):
    """The tree an extraction leaves, as read_tree gives it, and whether
    the run meets an error. fold: DOS names, one case; overwrite: the answer
    at the overwrite prompt is Always (else Skip, the end of input's)."""
    items = entries(tar)
    paths = map_names([raw for raw, _, _ in items])
    tree, error = {}, False

    def key(parts):
        k = "/".join(parts)
        return k.upper() if fold else k

    for (raw, is_dir, data), path in zip(items, paths):
        parts = [c for c in os.fsdecode(path).split("/") if c not in ("", ".")]
        if not parts:
            continue
        parents = parts if is_dir else parts[:-1]
        blocked = False
        for i in range(1, len(parents) + 1):
            k = key(parents[:i])
            if k in tree:
                # A file of a directory entry's own name only draws the
                # duplicate warning; one on the way is an error.
                blocked = not (is_dir and i == len(parents))
                break
            tree[k + "/"] = None
        if blocked:
            error = True
        elif not is_dir:
            k = key(parts)
            if k + "/" in tree:  # a directory where the file should go
                error = True
            elif overwrite or k not in tree:
                tree[k] = data
    return tree, error


def folded(tree):
    """The host tree in one case, without the names that only case told
    apart there."""
    out, seen = {}, {}
    for k, v in tree.items():
        u = k.upper()
        seen[u] = seen.get(u, 0) + 1
        out[u] = v
    return {k: v for k, v in out.items() if seen[k] == 1}


class RealArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="volpar-real-")
        cls.runs = []  # (label, pkg, payload kind, sfx, tar, keys)
        failures = []

        def get(item):
            pkg, digest, _ = item
            try:
                return fetch(pkg, digest)
            except AssertionError as e:
                failures.append(str(e))
                return None

        tgzs = parallel_map(get, PACKAGES, workers=6)
        cls.failures = failures
        for (pkg, _, _), tgz in zip(PACKAGES, tgzs):
            if tgz is None:
                continue
            tar = tar_of(tgz)
            with open(tgz, "rb") as f:
                payload = f.read()
            path = cls.sfx(payload)
            cls.runs.append((pkg, pkg, "tgz", path, tar, b"a"))
            if pkg in SKIPPING:
                cls.runs.append((pkg + ", skipping", pkg, "tgz", path, tar, b""))
            if pkg in AS_ZIP:
                cls.runs.append((pkg + " as zip", pkg, "zip", cls.sfx(zip_payload(tar)), tar, b"a"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def sfx(cls, payload):
        return make_sfx(payload, os.path.join(cls.work, "r%d.exe" % len(os.listdir(cls.work))))

    def test_downloads(self):
        self.assertEqual(self.failures, [])
        self.assertGreaterEqual(len(PACKAGES), 15)

    def check(self, r, tar, fold, keys):
        text = after_banner(r.text)
        want, error = model(tar, fold, overwrite=keys == b"a")
        self.assertFalse(error, "the model expects an error: pick another package")
        self.assertEqual(r.code, 0, text[-1000:])
        self.assertNotIn("\nvolpar: error", text)
        got = read_tree(r.folder, upper=fold)
        self.assertEqual(sorted(set(got) ^ set(want))[:20], [])
        for k, v in want.items():
            if got[k] != v:
                self.fail("%s: %d bytes extracted, %d in the archive" % (k, len(got[k] or b""),
                                                                       len(v or b"")))
        return got

    def test_host(self):
        def run(item):
            return run_host(item[3], keys=item[5], timeout=300)

        results = parallel_map(run, self.runs, workers=4)
        for (label, _, _, _, tar, keys), r in zip(self.runs, results):
            with self.subTest(archive=label):
                self.check(r, tar, False, keys)
            shutil.rmtree(r.folder, ignore_errors=True)

    def test_dos(self):
        require_dosbox(self)
        sample = [item for item in self.runs if item[5] == b"a"
                  and item[1] in (ZIP_IN_DOS if item[2] == "zip" else IN_DOS)]
        self.assertEqual(len(sample), len(IN_DOS) + len(ZIP_IN_DOS))
        dos = parallel_map(lambda item: run_dos(item[3], keys=b"a", timeout=300), sample, workers=4)
        host = parallel_map(lambda item: run_host(item[3], keys=b"a", timeout=300), sample, workers=4)
        for (label, _, _, _, tar, keys), d, h in zip(sample, dos, host):
            with self.subTest(archive=label):
                got = self.check(d, tar, True, keys)
                # The host build's tree, case folded, where its names are
                # one-case names too.
                same = folded(read_tree(h.folder))
                self.assertEqual({k: v for k, v in got.items() if k in same}, same)
            shutil.rmtree(h.folder, ignore_errors=True)
            shutil.rmtree(os.path.dirname(d.folder), ignore_errors=True)


if __name__ == "__main__":
    main()
