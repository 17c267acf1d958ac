"""Time stamps and dates in each zone, against the zone's own clock. DOSBox
accepts INT 21h AX=5701h and drops it (every file reads 1980-00-00 0:00),
so the DOS side is what the program asks of DOS: the resident STAMPLOG.COM
logs each call's handle, time and date words. For the US zones (TZ absent
is EST5EDT) the clock is Python's zoneinfo (America/New_York,
America/Los_Angeles); for UTC0 and CET-1 the fixed offset. The DOS
program's stamps and /L listing, the host build's file times and listing
and volpar-pack --list must all show that clock's fields."""

import calendar
import datetime
import gzip
import io
import os
import struct
import subprocess
import tarfile
import unittest

from dos_disks import STAMPLOG, Session, require_tools, scratch_folder
from volpar_harness import BUILD, ON_CI, STUB, after_banner, main, require_dosbox, run_host

PACK = os.path.join(BUILD, "volpar-pack")

try:
    import zoneinfo
    ZONES = {
        None: zoneinfo.ZoneInfo("America/New_York"),
        "EST5EDT": zoneinfo.ZoneInfo("America/New_York"),
        "UTC0": datetime.timezone.utc,
        "CET-1": datetime.timezone(datetime.timedelta(hours=1)),
        "PST8PDT": zoneinfo.ZoneInfo("America/Los_Angeles"),
    }
except (ImportError, zoneinfo.ZoneInfoNotFoundError):  # no tzdata on this machine
    ZONES = None


def utc(year, month, day, hour=12, minute=0, second=0):
    return calendar.timegm((year, month, day, hour, minute, second))


def changes(zone, year):
    """The moments of the year at which the zone's offset changes."""
    found = []
    t = utc(year, 1, 1)
    offset = None
    while t < utc(year + 1, 1, 1):
        now = datetime.datetime.fromtimestamp(t, zone).utcoffset()
        if offset is not None and now != offset:
            lo, hi = t - 3600, t  # the change lies in this hour
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if datetime.datetime.fromtimestamp(mid, zone).utcoffset() == offset:
                    lo = mid
                else:
                    hi = mid
            found.append(hi)
        offset = now
        t += 3600
    return found


def moments():
    """15 January and 15 July, and the last second before and the first
    after each daylight change of the US zones, in 1990 and 2010; then the
    DOS range's edges and an odd second."""
    times = []
    for year in (1990, 2010):
        times += [utc(year, 1, 15), utc(year, 7, 15)]
        for name in ("America/New_York", "America/Los_Angeles"):
            for t in changes(zoneinfo.ZoneInfo(name), year):
                times += [t - 1, t, t + 3599]
    times += [
        0,                          # before 1980: the earliest DOS stamp
        utc(1980, 1, 1, 5, 0, 1),   # the first DOS second in New York
        utc(2000, 3, 1, 4, 59, 59), # odd second, the last of a leap day in New York
        8 ** 11 - 1,                # past 2107: the latest DOS stamp
    ]
    return times


def clock(t, tz):
    """The zone's local time fields of moment t."""
    return datetime.datetime.fromtimestamp(t, ZONES[tz])


def dos_words(t, tz):
    """The DOS time and date words of moment t in the zone, clamped to the
    DOS range as the program clamps them."""
    c = clock(t, tz)
    if c.year < 1980:
        return 0, (1 << 5) | 1
    if c.year > 2107:
        return (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31
    return ((c.hour << 11) | (c.minute << 5) | (c.second >> 1),
            ((c.year - 1980) << 9) | (c.month << 5) | c.day)


def shown(t, tz):
    c = clock(t, tz)
    return "%02d-%02d-%d %02d:%02d" % (c.day, c.month, c.year, c.hour, c.minute)


def archive(times):
    """A gzip'd ustar archive dated at 15 July 2010: a directory (not
    stamped), then one file per time, in order, inside it."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as t:
        info = tarfile.TarInfo("d")
        info.type, info.mtime = tarfile.DIRTYPE, times[0]
        t.addfile(info)
        for i, mtime in enumerate(times):
            data = b"%d\n" % mtime
            info = tarfile.TarInfo("d/t%02d" % i)
            info.size, info.mtime = len(data), mtime
            t.addfile(info, io.BytesIO(data))
    return gzip.compress(out.getvalue(), 9, mtime=utc(2010, 7, 15))  # no name, OS 255


def listing(times, tz):
    """The /L lines of the archive in the zone: its line, then one per file
    with the date of its DOS stamp."""
    lines = ["Archive  created %s on unknown (0xFF) platform\n" % shown(utc(2010, 7, 15), tz)]
    for i, t in enumerate(times):
        time_word, date_word = dos_words(t, tz)
        when = "%02d-%02d-%d %02d:%02d" % (date_word & 31, date_word >> 5 & 15, 1980 + (date_word >> 9),
                                          time_word >> 11, time_word >> 5 & 63)
        lines.append(" %10d %s d/t%02d OK   \n" % (len(b"%d\n" % t), when, i))
    return lines


def read_log(data):
    """The helper's log file: the number of calls, then (handle, time, date)
    for each."""
    count, = struct.unpack_from("<H", data)
    return count, [struct.unpack_from("<HHH", data, 2 + 6 * i) for i in range((len(data) - 2) // 6)]


class TimeStamps(unittest.TestCase):
    def setUp(self):
        if ZONES is None:
            if ON_CI:
                self.fail("Python's zoneinfo has no time zone data here (tzdata)")
            self.skipTest("Python's zoneinfo has no time zone data here (tzdata)")
        self.times = moments()
        self.image = archive(self.times)
        with open(STUB, "rb") as f:
            self.image = f.read() + self.image
        self.sfx = os.path.join(scratch_folder("volpar-stamps-"), "setup.exe")
        with open(self.sfx, "wb") as f:
            f.write(self.image)

    def test_host_files_and_listings(self):
        for tz in ZONES:
            with self.subTest(tz=tz):
                env = {"TZ": tz} if tz else None
                host = run_host(self.sfx, env=env)
                self.assertEqual(host.code, 0, host.text)
                got = [dos_words(int(os.stat(os.path.join(host.folder, "d", "t%02d" % n)).st_mtime), tz)
                       for n in range(len(self.times))]
                self.assertEqual(got, [dos_words(t, tz) for t in self.times])
                self.assertTrue(after_banner(host.text).startswith(listing(self.times, tz)[0]), host.text)

                e = dict(os.environ)
                e.pop("TZ", None)
                e.update(env or {})
                p = subprocess.run([PACK, "--list", self.sfx], capture_output=True, text=True, env=e)
                self.assertEqual(p.returncode, 0, p.stderr)
                want = listing(self.times, tz)
                lines = p.stdout.splitlines(True)
                self.assertEqual(lines[0], want[0])
                self.assertEqual([l for l in lines if " d/t" in l], want[1:])

    def test_dos_stamps_and_listing(self):
        require_dosbox(self)
        require_tools(self, STAMPLOG)
        # One DOSBox session, one folder, one log and one listing per zone.
        s = Session()
        s.put("SETUP.EXE", self.image)
        with open(STAMPLOG, "rb") as f:
            s.put("STAMPLOG.COM", f.read())
        s.add("C:\\STAMPLOG.COM")
        for i, tz in enumerate(ZONES):
            s.add("set TZ=%s" % (tz or ""), "mkdir C:\\Z%d" % i, "cd C:\\Z%d" % i)
            s.run_program("C:\\SETUP.EXE > C:\\OUT%d.TXT" % i, "z%d" % i)
            s.add("C:\\STAMPLOG.COM C:\\STAMPS%d.BIN" % i)
            s.run_program("C:\\SETUP.EXE /L > C:\\LIST%d.TXT" % i, "l%d" % i)
        s.run()

        for i, tz in enumerate(ZONES):
            with self.subTest(tz=tz):
                self.assertEqual(s.code("z%d" % i), 0, s.text("OUT%d.TXT" % i))
                log = s.read("STAMPS%d.BIN" % i)
                self.assertIsNotNone(log, "the helper wrote no log")
                count, calls = read_log(log)
                self.assertEqual(count, len(self.times))  # one call per file, none for the directory
                self.assertEqual([(t, d) for _, t, d in calls], [dos_words(t, tz) for t in self.times])
                # Every call names the same handle, a file's, not a standard one.
                self.assertEqual(len({h for h, _, _ in calls}), 1)
                self.assertGreater(calls[0][0], 4)
                self.assertEqual(s.code("l%d" % i), 0, s.text("LIST%d.TXT" % i))
                want = listing(self.times, tz)
                lines = after_banner(s.text("LIST%d.TXT" % i)).splitlines(True)
                self.assertEqual(lines[0], want[0])
                self.assertEqual([l for l in lines if " d/t" in l], want[1:])


if __name__ == "__main__":
    main()
