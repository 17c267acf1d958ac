"""The bare stub and its start-up, in both builds: the banner, the argument
warning, the payload found after the image the MZ header describes."""

import os
import errno
import signal
import struct
import subprocess
import tempfile
import time
import unittest

import payloads
from volpar_harness import (HOST, STUB, after_banner, main, make_sfx, require_dosbox, run_dos, run_host)

NO_PAYLOAD = "\nvolpar: error - no valid compressed data following sfx code.\n"


def runners(test):
    yield "host", lambda sfx, **kw: run_host(sfx, args=kw.get("args", "").split())
    require_dosbox(test)
    yield "dos", lambda sfx, **kw: run_dos(sfx, args=kw.get("args", ""))


class Header(unittest.TestCase):
    def test_header_describes_the_image(self):
        with open(STUB, "rb") as f:
            image = f.read()
        sig, last, pages, relocs, header_paras, min_alloc, max_alloc, ss, sp, _, ip, cs = \
            struct.unpack("<2sHHHHHHHHHHH", image[:24])
        self.assertEqual(sig, b"MZ")
        self.assertEqual(relocs, 0)
        self.assertEqual(payloads.mz_file_size(image), len(image))
        self.assertEqual(payloads.mz_size_fields(len(image)), (last, pages))
        self.assertEqual((ss, cs), (0xFFF0, 0xFFF0))
        self.assertEqual(min_alloc, max_alloc)
        # PSP + image + the extra memory make exactly one 64 KB segment.
        load = len(image) - header_paras * 16
        self.assertEqual(0x100 + ((load + 15) // 16 + min_alloc) * 16, 0x10000)
        self.assertLess(sp, 0x10000)
        self.assertGreaterEqual(ip, 0x100)


class BareStub(unittest.TestCase):
    def test_no_payload(self):
        for name, run in runners(self):
            with self.subTest(build=name):
                r = run(STUB)
                self.assertEqual(r.code, 255)
                self.assertEqual(after_banner(r.text), NO_PAYLOAD)

    def test_arguments(self):
        # Three folders are refused before the payload is looked for (the
        # usage goes to standard error); one folder is not made when no
        # payload follows.
        for name, run in runners(self):
            for args, want in (("one two three", ""), ("dest", NO_PAYLOAD)):
                with self.subTest(build=name, args=args):
                    r = run(STUB, args=args)
                    self.assertEqual(r.code, 255)
                    self.assertEqual(after_banner(r.text), want)
                    self.assertFalse(os.path.exists(os.path.join(r.folder, "dest")))

    def test_own_file_that_cannot_be_opened(self):
        # Host only: DOS always hands the program its own path.
        d = tempfile.mkdtemp()
        for own in (os.path.join(d, "missing.exe"), d):
            with self.subTest(own=own):
                p = subprocess.run([own], executable=HOST, cwd=d, capture_output=True, timeout=30)
                self.assertEqual(p.returncode, 255)
                self.assertEqual(after_banner(p.stdout.decode()),
                                 "\nvolpar: error - can't open own executable %s\n" % own)

    def test_payload_at_a_page_multiple(self):
        # An image padded to a multiple of 512 bytes with the header saying
        # so: the reader must start at pages x 512, where a junk payload
        # begins (no signature: both readers decline silently).
        with open(STUB, "rb") as f:
            image = bytearray(f.read())
        image += b"\0" * ((-len(image)) % payloads.MZ_PAGE)
        struct.pack_into("<HH", image, 2, *payloads.mz_size_fields(len(image)))
        d = tempfile.mkdtemp()
        stub = os.path.join(d, "padded.exe")
        with open(stub, "wb") as f:
            f.write(image)
        sfx = make_sfx(b"junk", os.path.join(d, "sfx.exe"), stub=stub)
        for name, run in runners(self):
            with self.subTest(build=name):
                r = run(sfx)
                self.assertEqual(r.code, 255)
                self.assertEqual(after_banner(r.text), NO_PAYLOAD)


class TimeZone(unittest.TestCase):
    def test_tz_from_the_environment(self):
        # An empty archive (one empty final fixed block) whose gzip time is
        # 2001-06-15 12:00:00 UTC, shown in the zone TZ names.
        member = payloads.gzip_member(b"", body=b"\x03\x00", name=b"e.tar", mtime=992606400)
        sfx = make_sfx(member, os.path.join(tempfile.mkdtemp(), "tz.exe"))
        cases = [(None, "08:00"), ("EST5EDT", "08:00"), ("CET-1", "13:00"), ("CET-1CES", "14:00")]
        line = "Archive e.tar created 15-06-2001 %s on UNIX platform\n"
        for tz, shown in cases:
            with self.subTest(build="host", tz=tz):
                r = run_host(sfx, env={"TZ": tz} if tz else None)
                self.assertEqual((r.code, after_banner(r.text)), (0, line % shown))
        require_dosbox(self)
        for tz, shown in cases:
            with self.subTest(build="dos", tz=tz):
                r = run_dos(sfx, dos_env={"TZ": tz} if tz else None)
                self.assertEqual((r.code, after_banner(r.text)), (0, line % shown))


class Interrupt(unittest.TestCase):
    def test_sigint_after_the_banner_aborts(self):
        # The own file is a FIFO that nobody writes yet, so the run waits in
        # its open, after the banner and the armed handler.
        d = tempfile.mkdtemp()
        fifo = os.path.join(d, "setup.exe")
        os.mkfifo(fifo)
        p = subprocess.Popen([fifo], executable=HOST, cwd=d, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # A writer that does not wait can open the FIFO only once its reader
        # has: then the run is in or past its open, after the handler was
        # armed. The writer stays open and silent, so the run waits in its
        # first read.
        deadline = time.time() + 10
        writer = None
        while writer is None and time.time() < deadline:
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno != errno.ENXIO:
                    raise
                time.sleep(0.01)
        self.assertIsNotNone(writer, "the run never opened its own file")
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=10)
        os.close(writer)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(after_banner(out.decode()),
                         "\nvolpar: error - aborted, file may be corrupt.\nvolpar: found 1 errors\n")


if __name__ == "__main__":
    main()
