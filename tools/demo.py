"""The demo: packs demo/folder with volpar-pack, runs the packed program inside
DOSBox and shows what it printed and the tree it left behind.

git keeps no modification times, so the demo copies the folder and stamps
every entry with a fixed time first (2001-06-15 12:00 UTC, one minute more
for each entry in order), which makes the packed program the same bytes on
every machine. DOSBox ignores the time a program sets on a file, so the
dates shown are those the host build of the same program stamps.
"""
import calendar
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
from volpar_harness import BUILD, DOSBOX, SOURCE, run_dos, run_host  # noqa: E402

PACK = os.path.join(BUILD, "volpar-pack")
FOLDER = os.path.join(SOURCE, "demo", "folder")
BASE_TIME = calendar.timegm((2001, 6, 15, 12, 0, 0))


def copy_with_fixed_times(src, dst):
    shutil.copytree(src, dst)
    paths = []
    for root, dirs, files in os.walk(dst):
        paths += [os.path.join(root, n) for n in sorted(dirs) + sorted(files)]
    for i, p in enumerate(sorted(paths)):
        os.utime(p, (BASE_TIME + 60 * i, BASE_TIME + 60 * i), follow_symlinks=False)
    os.utime(dst, (BASE_TIME, BASE_TIME))


def tree(folder):
    """(relative path, is directory, size, mtime) below folder, sorted."""
    out = []
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(root, n)
            st = os.stat(p)
            out.append((os.path.relpath(p, folder), n in dirs, st.st_size, st.st_mtime))
    return sorted(out, key=lambda e: e[0].upper())


def main():
    if not os.path.exists(PACK):
        sys.exit("volpar-pack is not built (%s); run tools/build.sh first" % PACK)
    work = tempfile.mkdtemp(prefix="volpar-demo-")
    folder = os.path.join(work, "folder")
    copy_with_fixed_times(FOLDER, folder)
    sfx = os.path.join(work, "SETUP.EXE")

    print("$ volpar-pack folder SETUP.EXE")
    p = subprocess.run([PACK, "folder", "SETUP.EXE"], capture_output=True, text=True, cwd=work)
    sys.stdout.write(p.stderr + p.stdout)
    if p.returncode != 0:
        sys.exit("volpar-pack failed with exit code %d" % p.returncode)

    # The host build, told that local time is UTC, stamps each file with the
    # very fields of the DOS date and time; gmtime reads them back.
    host = run_host(sfx, env={"TZ": "UTC0"})
    dates = {}
    for path, is_dir, size, mtime in tree(host.folder):
        dates[path.upper()] = time.strftime("%d-%m-%Y %H:%M:%S", time.gmtime(mtime))

    if DOSBOX is None:
        print("\n(dosbox is not installed: showing the host build's run instead)")
        result, where = host, "host build"
    else:
        result, where = run_dos(sfx), "DOSBox"
    print("\nConsole output of SETUP.EXE in %s:" % where)
    print(result.text)
    print("exit code:", result.code)

    print("\nWhat it unpacked (dates as the program stamps them):")
    for path, is_dir, size, _ in tree(result.folder):
        date = "" if is_dir else dates.get(path.upper(), "(not in the host run)")
        print("  %-28s %8s  %s" % (path.replace(os.sep, "\\") + ("\\" if is_dir else ""),
                                   "<DIR>" if is_dir else size, date))


if __name__ == "__main__":
    main()
