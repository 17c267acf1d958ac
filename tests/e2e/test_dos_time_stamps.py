"""The time stamps the DOS program sets, against the host build's. DOSBox
accepts INT 21h AX=5701h and drops it (every file reads 1980-00-00 0:00),
so the DOS side is what the program asks of DOS: the resident STAMPLOG.COM
logs each call's handle, time and date words. The host build sets real
modification times; read back and converted to DOS words under the same
zone rules, they must equal the logged words, entry by entry, for each TZ."""

import calendar
import gzip
import io
import os
import struct
import tarfile
import time
import unittest

from dos_disks import STAMPLOG, Session, require_tools, scratch_folder
from volpar_harness import STUB, main, require_dosbox, run_host


def standard_time(year, month, day, hour, minute, second, west):
    """The Unix time whose local standard time, west seconds behind UTC, is
    the one given."""
    return calendar.timegm((year, month, day, hour, minute, second)) + west


# The program's local standard time is UTC less 8 hours with the default
# zone offset (no TZ, EST5EDT) and UTC less 7 hours with any other: both
# sets of edges are in the one archive. Daylight saving runs from 2:00
# standard time on the first Sunday of April (the last before 1987) to 2:00
# standard time on the last Sunday of October.
EDGES = [(2001, 4, 1), (2001, 10, 28), (1986, 4, 27), (1986, 10, 26)]
TIMES = []
for west in (28800, 25200):
    for y, m, d in EDGES:
        TIMES += [standard_time(y, m, d, 1, 59, 59, west), standard_time(y, m, d, 2, 0, 0, west)]
TIMES += [
    0,                                      # before 1980: the earliest DOS stamp
    standard_time(1980, 1, 1, 0, 0, 1, 28800),
    standard_time(2000, 2, 29, 23, 59, 59, 28800),  # odd second, leap day, last second of a day
    standard_time(2001, 7, 1, 12, 0, 0, 28800),     # summer, away from any edge
    8 ** 11 - 1,                            # past 2107: the latest DOS stamp
]

# The program's zones as POSIX TZ rules for the host's C library, which reads
# the host build's times back: the end rule is in local daylight time (3:00
# daylight = 2:00 standard). Before 1987 daylight saving starts on the last
# Sunday of April.
RULES = {
    None: "EST5EDT,M4.%d.0/2,M10.5.0/3",
    "EST5EDT": "EST5EDT,M4.%d.0/2,M10.5.0/3",
    "CET-1": "CET-1",
    "CET-1CEST": "CET-1CEST,M4.%d.0/2,M10.5.0/3",
}


def dos_words(mtime, tz):
    """The DOS time and date words of a file time under the zone's rules."""
    saved = os.environ.get("TZ")
    year = time.gmtime(mtime).tm_year
    rule = RULES[tz]
    os.environ["TZ"] = rule % (5 if year < 1987 else 1) if "%" in rule else rule
    time.tzset()
    try:
        t = time.localtime(mtime)
    finally:
        if saved is None:
            del os.environ["TZ"]
        else:
            os.environ["TZ"] = saved
        time.tzset()
    return ((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec >> 1),
            ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday)


def archive():
    """A gzip'd ustar archive: a directory (not stamped), then one file per
    time, in order, inside it."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("d")
        info.type, info.mtime = tarfile.DIRTYPE, TIMES[0]
        t.addfile(info)
        for i, mtime in enumerate(TIMES):
            data = b"%d\n" % mtime
            info = tarfile.TarInfo("d/t%02d" % i)
            info.size, info.mtime = len(data), mtime
            t.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), 9, mtime=TIMES[0])


def read_log(data):
    """The helper's log file: the number of calls, then (handle, time, date)
    for each."""
    count, = struct.unpack_from("<H", data)
    return count, [struct.unpack_from("<HHH", data, 2 + 6 * i) for i in range((len(data) - 2) // 6)]


class TimeStamps(unittest.TestCase):
    def test_logged_stamps_equal_the_host_stamps(self):
        require_dosbox(self)
        require_tools(self, STAMPLOG)
        with open(STUB, "rb") as f:
            image = f.read() + archive()
        sfx = os.path.join(scratch_folder("volpar-stamps-"), "setup.exe")
        with open(sfx, "wb") as f:
            f.write(image)

        # One DOSBox session, one folder and one log per zone.
        s = Session()
        s.put("SETUP.EXE", image)
        with open(STAMPLOG, "rb") as f:
            s.put("STAMPLOG.COM", f.read())
        s.add("C:\\STAMPLOG.COM")
        for i, tz in enumerate(RULES):
            s.add("set TZ=%s" % (tz or ""), "mkdir C:\\Z%d" % i, "cd C:\\Z%d" % i)
            s.run_program("C:\\SETUP.EXE > C:\\OUT%d.TXT" % i, "z%d" % i)
            s.add("C:\\STAMPLOG.COM C:\\STAMPS%d.BIN" % i)
        s.run()

        for i, tz in enumerate(RULES):
            with self.subTest(tz=tz):
                host = run_host(sfx, env={"TZ": tz} if tz else None)
                self.assertEqual(host.code, 0, host.text)
                want = [dos_words(int(os.stat(os.path.join(host.folder, "d", "t%02d" % n)).st_mtime), tz)
                        for n in range(len(TIMES))]
                self.assertEqual(s.code("z%d" % i), 0, s.text("OUT%d.TXT" % i))
                log = s.read("STAMPS%d.BIN" % i)
                self.assertIsNotNone(log, "the helper wrote no log")
                count, calls = read_log(log)
                self.assertEqual(count, len(TIMES))  # one call per file, none for the directory
                self.assertEqual([(t, d) for _, t, d in calls], want)
                # Every call names the same handle, a file's, not a standard one.
                self.assertEqual(len({h for h, _, _ in calls}), 1)
                self.assertGreater(calls[0][0], 4)


if __name__ == "__main__":
    main()
