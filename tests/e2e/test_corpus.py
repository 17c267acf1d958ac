"""Every archive of the shared corpus (odd and broken archives written by
other tools) as a payload, in both builds: a .tar wrapped in a gzip member,
a .tgz or .gz as it is, a .zip as it is (its first local entry is read).
Each run ends by itself, without a crash, with the exit code listed for it
and a message where that is not 0, and leaves nothing outside its folder.
An archive that is not listed (the corpus grew) must still end with 0, 1 or
255. Skipped when the corpus folder is not there."""

import os
import tempfile
import unittest

import payloads
from volpar_harness import (CORPUS, after_banner, discard, dos_outside, main, make_sfx, parallel_map,
                            require_corpus, require_dosbox, RootWatch, run_contained, run_dos)

FOLDER = os.path.join(CORPUS, "libarchive")

# Exit codes, host and DOS. 255: the zip entry is stored, encrypted, of an
# unknown method, or no local header comes first. 1: a hard link whose
# header gives a size without data takes the rest of the archive (every
# entry but a directory is a file of its header's size); a gzip member
# whose stored CRC-32 is wrong; names with bytes DOS does not take; blocks
# passed over at the bad-header prompt (end of input: Always), which count
# as damage: the zip entries that hold no tar, the GNU sparse entry whose
# map goes on in extension blocks, the pax record whose size is wrong.
EXIT_CODES = {
    "test_basic.zip": (255, 255),
    "test_compat_gtar_1.tar": (0, 0),
    "test_compat_gtar_2.tar": (0, 0),
    "test_compat_gzip_1.tgz": (0, 0),
    "test_compat_gzip_2.tgz": (0, 0),
    "test_compat_perl_archive_tar.tar": (0, 0),
    "test_compat_plexus_archiver_tar.tar": (0, 0),
    "test_compat_solaris_tar_acl.tar": (0, 0),
    "test_compat_star_acl_posix1e.tar": (0, 0),
    "test_compat_tar_directory_1.tar": (0, 0),
    "test_compat_tar_hardlink_1.tar": (1, 1),
    "test_compat_zip_1.zip": (0, 0),
    "test_compat_zip_2.zip": (255, 255),
    "test_compat_zip_3.zip": (255, 255),
    "test_compat_zip_4.zip": (255, 255),
    "test_compat_zip_5.zip": (1, 1),
    "test_compat_zip_6.zip": (255, 255),
    "test_compat_zip_8.zip": (0, 0),
    "test_empty.gz": (0, 0),
    "test_expand.gz": (0, 0),
    "test_extract.tar.gz": (0, 0),
    "test_leading_slash.tar": (0, 0),
    # Two names that map to one DOS name with a byte from 0x80 up: DOSBox
    # refuses to create it ("path not found"), so both entries fail; on
    # DOSBox-X, as on MS-DOS (bytes 0x80 to 0xFF are name characters), the
    # first is made and the second skipped at the prompt (DOSBOX_X_CODES).
    "test_pax_filename_encoding.tar": (0, 1),
    "test_read_filter_gzip_recursive.gz": (1, 1),
    "test_read_format_gtar_sparse_1_17.tar": (1, 1),
    # A junk block whose first byte is zero: no end of the archive, a
    # damaged header.
    "test_read_format_tar_V_negative_size.tar": (1, 1),
    "test_read_format_tar_concatenated.tar": (0, 0),
    # An entry without a name: skipped, counted as an error.
    "test_read_format_tar_empty_filename.tar": (1, 1),
    "test_read_format_tar_empty_with_gnulabel.tar": (0, 0),
    "test_read_format_tar_invalid_pax_size.tar": (1, 1),
    "test_read_format_tar_pax_negative_time.tar": (0, 0),
    "test_read_format_tar_timestamp_overflow.tar": (0, 0),
    "test_read_format_zip_high_compression.zip": (1, 1),
    "test_read_format_zip_length_at_end.zip": (0, 0),
    "test_read_format_zip_malformed1.zip": (255, 255),
    "test_read_format_zip_msdos.zip": (255, 255),
    "test_read_format_zip_padded1.zip": (255, 255),
    "test_read_format_zip_size_exceeds_declared_deflate.zip": (1, 1),
    "test_read_format_zip_symlink.zip": (255, 255),
    "test_read_format_zip_traditional_encryption_data.zip": (255, 255),
    "test_read_format_zip_ux.zip": (0, 0),
    "test_read_format_zip_zip64a.zip": (0, 0),
    "test_read_format_zip_zip64b.zip": (0, 0),
    "test_symlink_dotdot.zip": (255, 255),
    "test_write_disk_mac_metadata.tar.gz": (0, 0),
}

# The archives whose DOS runs differ between the two DOSes (see above):
# each DOS's run alone, with DOSBox-X's exit code.
DOSBOX_X_CODES = {"test_pax_filename_encoding.tar": 0}


def payload(name):
    with open(os.path.join(FOLDER, name), "rb") as f:
        data = f.read()
    if not name.endswith(".tar"):
        return data
    return payloads.gzip_member(data, name=name.encode())


class Corpus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_corpus(cls, "libarchive")
        cls.names = sorted(n for n in os.listdir(FOLDER) if n.endswith((".tar", ".tgz", ".gz", ".zip")))
        work = tempfile.mkdtemp(prefix="volpar-corpus-")
        cls.paths = [make_sfx(payload(n), os.path.join(work, "c%d.exe" % i)) for i, n in enumerate(cls.names)]

    def check(self, name, r, build):
        text = after_banner(r.text)
        codes = EXIT_CODES.get(name)
        if codes is None:
            self.assertIn(r.code, (0, 1, 255), text[-500:])
        else:
            want = DOSBOX_X_CODES[name] if build == "dosbox-x" else codes[build != "host"]
            self.assertEqual(r.code, want, text[-500:])
        if r.code != 0:
            self.assertIn("\nvolpar: ", text)

    def test_host(self):
        watch = RootWatch()
        results = parallel_map(lambda p: run_contained(p), self.paths)
        for name, (r, problems) in zip(self.names, results):
            with self.subTest(archive=name):
                self.assertEqual(problems, [])
                self.check(name, r, "host")
            discard(r)
        self.assertEqual(watch.new_entries(), [])

    def test_dos(self):
        require_dosbox(self)
        def run(item):
            name, path = item
            if name not in DOSBOX_X_CODES:
                return [("dos", run_dos(path, keys=b""))]
            return [(dos, run_dos(path, keys=b"", dos=dos)) for dos in ("dosbox", "dosbox-x")]

        results = parallel_map(run, list(zip(self.names, self.paths)))
        for name, runs in zip(self.names, results):
            for build, r in runs:
                with self.subTest(archive=name, build=build):
                    self.assertEqual(dos_outside(r), [])
                    self.check(name, r, build)


if __name__ == "__main__":
    main()
