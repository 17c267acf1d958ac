"""Fixtures for the whole-pipeline tests: a source folder made from a table
that gives each entry's DOS path beside its own name (the table is the
oracle for the extracted tree), and payloads written from that folder by
real tar writers, gzip compressors and zip."""

import io
import os
import random
import subprocess
import tarfile
import zipfile

MTIME = 992606400  # 2001-06-15 12:00:00 UTC


def text(seed, size):
    """Deterministic lines of words: compresses well, never to nothing."""
    r = random.Random(seed)
    words = [b"volume", b"parcel", b"install", b"sector", b"cluster", b"drive", b"path", b"kilobyte"]
    out = bytearray()
    while len(out) < size:
        line = b" ".join(r.choice(words) for _ in range(r.randrange(1, 12)))
        out += b"%05d %s\n" % (len(out) % 99991, line)
    return bytes(out[:size])


def mixed(seed, size):
    """Text runs and random runs by turns: long matches, literals and stored
    stretches in the same stream."""
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        n = r.randrange(200, 8000)
        out += r.randbytes(n) if r.random() < 0.35 else text(r.randrange(1 << 30), n)
    return bytes(out[:size])


# Source name, DOS path, contents (None: a directory). Directories end in "/".
TREE = [
    (".profile", "profile", b"PATH=C:\\DOS\n"),
    ("MixedCase.Text", "MixedCas.Tex", b"Letters keep their case.\r\n"),
    ("aux.c", "_ux.c", b"int main(void) { return 0; }\n"),
    ("data/", "data/", None),
    # Past pigz's 128 KB block, so that its output differs from gzip's; several windows.
    ("data/name.with.many.dots.txt", "data/name.wit", text(1, 160000)),
    ("readme.txt", "readme.txt", b"Read me first.\n"),
    ("verylongdirname/", "verylong/", None),
    ("verylongdirname/anotherlongname.html", "verylong/anotherl.htm",
     b"<html><body>" + text(2, 5000) + b"</body></html>\n"),
    ("verylongdirname/sub/", "verylong/sub/", None),
    ("verylongdirname/sub/archive.tar.gz", "verylong/sub/archive.tar", random.Random(3).randbytes(3000)),
    ("verylongdirname/sub/empty.dat", "verylong/sub/empty.dat", b""),
    ("x,y+z=w", "x_y_z_w", b"replaced characters\n"),
]

# One entry that makes the decompressed stream several megabytes long.
BIG = [("bigfile/", "bigfile/", None),
       ("bigfile/mixed-content.bin", "bigfile/mixed-co.bin", mixed(4, 5_500_000))]


def make_source(folder, table):
    """Writes the table's entries below folder, every one stamped MTIME."""
    for name, _, data in table:
        path = os.path.join(folder, name)
        if data is None:
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    for name, _, _ in table:
        os.utime(os.path.join(folder, name), (MTIME, MTIME))
    return folder


def top_level(table):
    """The names to hand a tar writer, in the table's order."""
    out = []
    for name, _, _ in table:
        top = name.split("/")[0]
        if top not in out:
            out.append(top)
    return out


def expected_tree(table, dos):
    """What read_tree gives for the extracted folder (upper case in DOSBox)."""
    return {(dos_path.upper() if dos else dos_path): data for _, dos_path, data in table}


def expected_transcript(tar, table):
    """The progress lines a clean run prints for the tar stream, entry by
    entry in the archive's own order, with the DOS paths from the table."""
    mapped = {name.rstrip("/"): dos_path.rstrip("/") for name, dos_path, _ in table}
    out = []
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as t:
        for m in t.getmembers():
            path = mapped[m.name]
            if m.isdir():
                out.append(" Creating directory: %s OK   \n" % path)
            else:
                out.append(" Extracting %s %sOK   \n" % (m.name, "" if path == m.name else "to %s " % path))
    return "".join(out)


# ---- tar writers -------------------------------------------------------------------


def _python_tar(src, names, out):
    with tarfile.open(out, "w", format=tarfile.USTAR_FORMAT) as t:
        for n in names:
            t.add(os.path.join(src, n), arcname=n)


def _command(argv):
    def write(src, names, out):
        subprocess.run(argv + ["-cf", out, "-C", src] + names, check=True, capture_output=True)
    return write


TAR_WRITERS = {
    "GNU tar ustar": _command(["tar", "--format=ustar", "--sort=name"]),
    "GNU tar gnu": _command(["tar", "--format=gnu", "--sort=name"]),
    "bsdtar ustar": _command(["bsdtar", "--format", "ustar"]),
    "Python tarfile ustar": _python_tar,
}

COMPRESSORS = {
    "gzip -9": ["gzip", "-9", "-c"],
    "pigz -9": ["pigz", "-9", "-c"],
    "zopfli": ["zopfli", "-c"],
    "libdeflate-gzip -12": ["libdeflate-gzip", "-12", "-c"],
}


def write_tar(writer, src, names, work):
    """Runs the writer (a name from TAR_WRITERS or the start of a command
    line); returns the path of the tar file (named t.tar and
    stamped MTIME, which the compressors that keep them store) and its bytes."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, "t.tar")
    (TAR_WRITERS[writer] if isinstance(writer, str) else _command(writer))(src, names, path)
    os.utime(path, (MTIME, MTIME))
    with open(path, "rb") as f:
        return path, f.read()


def compress(compressor, tar_path):
    return subprocess.run(COMPRESSORS[compressor] + [tar_path], check=True, capture_output=True).stdout


def piped_zip(src, names):
    """`tar cf - ... | zip -q - -` into a pipe: one entry named "-" with a
    data descriptor after its data. Returns the payload and the tar in it."""
    tar = subprocess.run(["tar", "cf", "-", "--sort=name", "-C", src] + names, check=True,
                         capture_output=True).stdout
    payload = subprocess.run("zip -q - - | cat", shell=True, input=tar, check=True,
                             capture_output=True).stdout
    return payload, tar


def python_zip(tar):
    """Python's zipfile writing a seekable file: the CRC-32 in the header."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(zipfile.ZipInfo("files.tar", (2001, 6, 15, 12, 0, 0)), tar, zipfile.ZIP_DEFLATED)
    return out.getvalue()
