"""Extraction in DOS onto FAT disks: a 1.44 MB FAT12 floppy image and a
partitioned FAT16 hard-disk image, mounted with imgmount, read back with
mtools and checked with fsck.fat -n. The batch runs from a host folder
(H:); the floppy is A: and the hard disk C:, as on a PC."""

import gzip
import io
import os
import subprocess
import tarfile
import unittest

from dos_disks import (Session, fsck_problems, make_floppy, make_hard_disk, require_disk_tools,
                        scratch_folder)
from fixtures import text
from volpar_harness import STUB, after_banner, main, make_sfx, require_dosbox, run_host

MTIME = 992606400  # 2001-06-15 12:00:00 UTC


def archive(entries, level=9):
    """A gzip'd ustar archive of (name, bytes or None for a directory),
    names taken byte for byte."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT, encoding="latin-1") as t:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            if data is None:
                info.type = tarfile.DIRTYPE
            else:
                info.size = len(data)
            t.addfile(info, io.BytesIO(data or b""))
    return gzip.compress(out.getvalue(), level, mtime=MTIME)


def sfx_image(entries, level=9):
    with open(STUB, "rb") as f:
        return f.read() + archive(entries, level)


def disk_session(test):
    require_dosbox(test)
    require_disk_tools(test)
    return Session(drive="h")


# Tar name, the path mtools lists (None: the same, in upper case), contents
# (None: a directory). One entry or more for each rule of the mapping.
MAPPING = [
    ("LongFileName.html", "LONGFILE.HTM", text(1, 100000)),  # 8.3 cut; many clusters
    ("Read.Me.First.txt", "READ.ME", b"after the first dot, 3 characters up to the next dot\n"),
    ("x..y", "X.Y", b"a dot at the start of a part: the next character takes its place\n"),
    (".hidden", "HIDDEN", b"a leading dot\n"),
    ("final.", "FINAL", b"a final dot\n"),
    ("a,b+c=d", "A_B_C_D", b", + = become _\n"),
    ("back\\sl", "BACK_SL", b"backslash\n"),
    ("co:lon.txt", "CO_LON.TXT", b"colon\n"),
    ("con.txt", "_ON.TXT", b"device names, whatever the extension\n"),
    ("LPT1", "_PT1", b"LPT1\n"),
    ("clock$.dat", "_LOCK$.DAT", b"CLOCK$\n"),
    ("nul", "_UL", b"NUL\n"),
    ("com0.txt", None, b"COM0 is no device\n"),
    ("prn/aux.txt", "_RN/_UX.TXT", b"a device name as a folder\n"),
    ("../up.txt", "UP.TXT", b"no climbing out\n"),
    (".../dots.txt", "DOTS.TXT", b"dots only\n"),
    ("/abs.txt", "ABS.TXT", b"no absolute path\n"),
    ("./here.txt", "HERE.TXT", b"the current folder\n"),
    ("Dir.With.Dots/", "DIR.WIT/", None),
    ("Dir.With.Dots/inner.file.c", "DIR.WIT/INNER.FIL", b"inside a mapped folder\n"),
    ("deep/er/est/f.txt", "DEEP/ER/EST/F.TXT", b"missing folders made on the way\n"),
    ("exactly8.ext", None, b"already 8.3\n"),
]

# Names with bytes that DOS does not take in a file name: each such byte
# becomes "_", and so does a component's first byte 0xE5 (a deleted entry).
REFUSED = [(b"q%cname" % c, b"Q_NAME") for c in b'"*;<>?[]|'] + [
    (b"ctl\x01.a", b"CTL_.A"),
    (b"ctl\x1f.b", b"CTL_.B"),
    (b"tab\tc", b"TAB_C"),
    (b"del\x7f", b"DEL_"),
    (b"\xe5first", b"_FIRST"),
    (b"\xe5dir/in.txt", b"_DIR/IN.TXT"),
]


def listed(table):
    """The paths mtools lists for a MAPPING table, folders ending in "/",
    with their contents."""
    out = {}
    for name, dos, data in table:
        dos = dos or name.upper()
        parts = dos.rstrip("/").split("/")
        for i in range(1, len(parts)):
            out["/".join(parts[:i]) + "/"] = None
        out[dos] = data
    return out


class Disks(unittest.TestCase):
    def check_clean(self, image):
        code, report = image.fsck()
        self.assertEqual((code, fsck_problems(report)), (0, []), report)

    def test_tree_with_every_mapping_rule(self):
        # A:\SETUP.EXE run twice: onto the floppy itself, then from C:\INSTALL
        # on the hard disk.
        s = disk_session(self)
        entries = [(name, data) for name, _, data in MAPPING]
        image = sfx_image(entries)
        floppy = make_floppy(os.path.join(s.root, "floppy.img"))
        floppy.put("SETUP.EXE", image)
        disk = make_hard_disk(os.path.join(s.root, "disk.img"))
        s.imgmount("a", floppy)
        s.imgmount("c", disk)
        s.add("a:")
        s.run_program("A:\\SETUP.EXE > H:\\FLOPPY.TXT", "floppy")
        s.add("c:", "mkdir \\INSTALL", "cd \\INSTALL")
        s.run_program("A:\\SETUP.EXE > H:\\DISK.TXT", "disk")
        s.run()

        host = run_host(make_sfx(image[os.path.getsize(STUB):], os.path.join(s.root, "host.exe")))
        self.assertEqual(host.code, 0, host.text)
        want = listed(MAPPING)
        for name, image_file, folder, extra in (("floppy", floppy, "", {"SETUP.EXE": image}),
                                                 ("disk", disk, "INSTALL", {})):
            with self.subTest(target=name):
                out = s.text(name.upper() + ".TXT")
                self.assertEqual(s.code(name), 0, out)
                self.assertEqual(after_banner(out), after_banner(host.text))
                got = image_file.tree(folder)
                got.pop("MARKER.TXT", None)
                self.assertEqual(sorted(got), sorted(dict(want, **extra)))
                self.assertEqual(got, dict(want, **extra))
                self.check_clean(image_file)
        self.check_clean(floppy)

    def test_names_with_bytes_dos_refuses(self):
        s = disk_session(self)
        entries = [(name.decode("latin-1"), name + b"\n") for name, _ in REFUSED]
        # One file per refused byte: each its own folder, so that the mapped
        # names do not meet.
        entries = [("d%02d/%s" % (i, n), data) for i, (n, data) in enumerate(entries)]
        s.put("SETUP.EXE", sfx_image(entries))
        floppy = make_floppy(os.path.join(s.root, "floppy.img"))
        s.imgmount("a", floppy)
        s.add("a:")
        s.run_program("H:\\SETUP.EXE > H:\\OUT.TXT", "run")
        s.run()
        self.assertEqual(s.code("run"), 0, s.text("OUT.TXT"))
        got = floppy.tree()
        got.pop("MARKER.TXT", None)
        want = {}
        for i, (name, dos) in enumerate(REFUSED):
            folder = "D%02d/" % i
            want[folder] = None
            parts = dos.decode().split("/")
            if len(parts) == 2:
                want[folder + parts[0] + "/"] = None
            want[folder + dos.decode()] = name + b"\n"
        self.assertEqual(got, want)
        self.check_clean(floppy)

    def test_disk_full_on_a_floppy(self):
        # The floppy fills inside big.bin: the message, the abort, exit 2;
        # small.txt whole, big.bin its first bytes, after.txt never made.
        s = disk_session(self)
        big = os.urandom(1600000)
        s.put("SETUP.EXE", sfx_image([("small.txt", b"small"), ("big.bin", big), ("after.txt", b"after")], 1))
        floppy = make_floppy(os.path.join(s.root, "floppy.img"))
        s.imgmount("a", floppy)
        s.add("a:")
        s.run_program("H:\\SETUP.EXE > H:\\OUT.TXT", "run")
        s.run()
        self.assertEqual(after_banner(s.text("OUT.TXT")).split("\n", 1)[1],
                         " Extracting small.txt OK   \n Extracting big.bin "
                         "\nvolpar: error - can't write file, disk full?"
                         "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found 2 errors\n")
        self.assertEqual(s.code("run"), 2)
        self.assertEqual(sorted(floppy.names()), ["::/BIG.BIN", "::/MARKER.TXT", "::/SMALL.TXT"])
        self.assertEqual(floppy.mtools("mcopy", "-n", "::/SMALL.TXT", "-"), b"small")
        kept = floppy.mtools("mcopy", "-n", "::/BIG.BIN", "-")
        self.assertGreater(len(kept), 1400000)
        self.assertEqual(kept, big[:len(kept)])
        # DOSBox's FAT driver, when the disk fills inside a write, may record
        # the file one byte longer than the clusters it got, depending on
        # where in the write it fills (DOSBox's own COPY leaves a consistent
        # file): the one thing fsck may report.
        code, report = floppy.fsck()
        self.assertIn(fsck_problems(report), ([], [
            "/BIG.BIN",
            "File size is %d bytes, cluster chain length is %d bytes." % (len(kept) + 1, len(kept)),
            "Truncating file to %d bytes." % len(kept),
            "Leaving filesystem unchanged."]), report)

    def test_read_only_drive(self):
        # Two drives that refuse every write: a folder mounted as a CD-ROM
        # drive, and a folder on a file system the host mounted read-only
        # (root only). A floppy image cannot be write-protected: DOSBox
        # does not mount an image file it cannot open for writing.
        s = disk_session(self)
        entries = [("a.txt", b"a"), ("dir/", None), ("dir/b.txt", b"b"), ("new/c.txt", b"c")]
        s.put("SETUP.EXE", sfx_image(entries))
        drives = {"d": scratch_folder("volpar-cdrom-")}
        with open(os.path.join(drives["d"], "MARKER.TXT"), "wb") as f:
            f.write(b"mounted\r\n")
        s.commands.append("mount d %s -t cdrom" % drives["d"])
        s.guard("d")
        read_only = None
        if os.geteuid() == 0:
            read_only = scratch_folder("volpar-ro-")
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", read_only], check=True)
        try:
            if read_only:
                with open(os.path.join(read_only, "MARKER.TXT"), "wb") as f:
                    f.write(b"mounted\r\n")
                subprocess.run(["mount", "-o", "remount,ro", read_only], check=True)
                drives["e"] = read_only
                s.mount("e", read_only)
                s.guard("e")
            for letter in drives:
                s.add(letter + ":")
                s.run_program("H:\\SETUP.EXE > H:\\OUT%s.TXT" % letter.upper(), "run" + letter)
            s.run()
            for letter, folder in drives.items():
                with self.subTest(drive="cdrom" if letter == "d" else "read-only host folder"):
                    out = s.text("OUT%s.TXT" % letter.upper())
                    self.assertEqual(s.code("run" + letter), 1, out)
                    self.assertEqual(os.listdir(folder), ["MARKER.TXT"])
                    # Each file and each folder reported; no line claims a
                    # file was made. (DOSBox gives "path not found" for any
                    # failed create, so the missing folders are tried first.)
                    for name in ("a.txt", "dir/b.txt", "new/c.txt"):
                        self.assertIn("\nvolpar: error - can't create file, skipping %s OK   \n" % name, out)
                    self.assertEqual(out.count("\nvolpar: error - can't create file"), 3, out)
                    self.assertIn(" Creating directory: dir \nvolpar: error - unable to create directory\n",
                                  out)
                    self.assertNotIn("Extracting a.txt OK", out)
        finally:
            if read_only:
                subprocess.run(["umount", read_only], check=True)


if __name__ == "__main__":
    main()
