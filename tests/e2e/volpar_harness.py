"""Shared helpers of the end-to-end tests: run the host build and the DOS
program (inside DOSBox, headless), make SFX files, compare trees.

Running a DOS case on a named DOS
---------------------------------
run_dos(sfx, ..., dos=NAME) runs one case: sfx as C:\\SETUP.EXE, started in
C:\\OUT (or on the drive of workdir), with its input (keys: bytes fed from a
file, or args="< NUL"), its command line, batch lines before and after it.
It gives back a Result: the program's output (CR LF folded to LF), its exit
code, and the folder it ran in. The DOSes (DOSES):

  "dosbox"        Debian's DOSBox 0.74, the reference
  "dosbox-x"      DOSBox-X from the npm package `emulators` under Node,
                  as MS-DOS 3.30 with FILES=20 and no long names
  "dosbox-x-lfn"  the same DOSBox-X as DOS 7.10 with long names

With dos=None (the default) the case runs on "dosbox" and on "dosbox-x"
(and on "dosbox-x-lfn" for one case in four, chosen by the case's bytes),
side by side, or with dos=(NAME, ...) on those; the results must agree (output, exit code, every file left on
the drives, names compared case-folded) or the run fails with the
differences; the result returned is DOSBox's. A test that holds a case to
one DOS passes dos="dosbox" with a comment naming the difference and its
source. In DOSBox-X the program's output is read from the console, not a
redirect (the engine traps too often at the exit of a program whose
standard output is a file), and the console drops every byte from 0x80 up:
the comparison drops them from DOSBox's output too. DOSBox-X's engine trap
at a program's exit is reported on standard error and the case run again
(dosbox_x.py). Each test process prints the count of cases run on each DOS
at its end (and adds it to the file named by VOLPAR_DOS_COUNTS)."""

import atexit
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

import dosbox_x

BUILD = os.environ.get("VOLPAR_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
BUILD = os.path.abspath(BUILD)
SOURCE = os.path.abspath(os.environ.get("VOLPAR_SOURCE") or os.path.join(os.path.dirname(__file__), "..", ".."))
HOST = os.path.join(BUILD, "volpar")
STUB = os.environ.get("VOLPAR_STUB") or os.path.join(BUILD, "volpar.exe")
# Set for the sanitizer build: only the host half of each test runs.
HOST_ONLY = os.environ.get("VOLPAR_HOST_ONLY") == "1"
# The shared archives written by other tools, used in place.
CORPUS = os.path.abspath(os.environ.get("VOLPAR_CORPUS") or os.path.join(SOURCE, "..", "shared", "corpus"))

DOSBOX = shutil.which("dosbox")
ON_CI = os.environ.get("CI") == "true"
DOSES = ("dosbox", "dosbox-x", "dosbox-x-lfn")
# One case in this many runs on DOSBox-X as DOS 7.10 with long names too.
LFN_SAMPLE = 4


def _remove_tree(top):
    def writable_again(function, path, _):
        # A folder a test made read-only: opened up, then removed.
        try:
            os.chmod(os.path.dirname(path), 0o755)
            if os.path.isdir(path) and not os.path.islink(path):
                os.chmod(path, 0o755)
                shutil.rmtree(path, ignore_errors=True)
            else:
                function(path)
        except OSError:
            pass

    shutil.rmtree(top, onerror=writable_again)


# Every temporary folder of a test run goes into one tree under TMPDIR,
# removed when the run ends; the programs the tests start follow TMPDIR
# into it too.
TEMP_TREE = tempfile.mkdtemp(prefix="volpar-e2e-")
tempfile.tempdir = TEMP_TREE
os.environ["TMPDIR"] = TEMP_TREE
atexit.register(_remove_tree, TEMP_TREE)


class Result:
    def __init__(self, stdout, code, folder, stderr=b""):
        self.stdout = stdout  # bytes, CR LF folded to LF for the DOS runs
        self.stderr = stderr
        self.code = code
        self.folder = folder

    @property
    def text(self):
        return self.stdout.decode("latin-1")

    def files(self):
        """Every file below the folder, by path relative to it (upper case
        for the DOS runs, as DOSBox may show), with its bytes."""
        return read_tree(self.folder)


def read_tree(folder, upper=False):
    out = {}
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            rel = os.path.relpath(os.path.join(root, d), folder)
            out[(rel.upper() if upper else rel) + "/"] = None
        for n in names:
            p = os.path.join(root, n)
            rel = os.path.relpath(p, folder)
            with open(p, "rb") as f:
                out[rel.upper() if upper else rel] = f.read()
    return out


def make_sfx(payload, path, stub=STUB):
    with open(stub, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image + payload)
    return path


def run_host(sfx, keys=None, cwd=None, args=(), timeout=60, env=None):
    """Runs the host build with argv[0] = sfx in a fresh folder (or cwd)."""
    folder = cwd or tempfile.mkdtemp(prefix="volpar-host-")
    e = dict(os.environ)
    e.pop("TZ", None)
    if env:
        e.update(env)
    p = subprocess.run([os.path.abspath(sfx)] + list(args), executable=HOST, cwd=folder,
                       input=keys if keys is not None else b"", capture_output=True,
                       timeout=timeout, env=e)
    return Result(p.stdout, p.returncode, folder, p.stderr)


# Batch lines that write the exit code of the command before them to
# C:\\RC.TXT (DOSBox's own exit status is always 0).
SAVE_EXIT_CODE = """if errorlevel 255 goto e255
if errorlevel 2 goto e2
if errorlevel 1 goto e1
echo 0 > C:\\RC.TXT
goto end
:e255
echo 255 > C:\\RC.TXT
goto end
:e2
echo 2 > C:\\RC.TXT
goto end
:e1
echo 1 > C:\\RC.TXT
:end
"""

BATCH = """@echo off
{enter}
{before}C:\\SETUP.EXE{args}{stdin} > C:\\STDOUT.TXT
""" + SAVE_EXIT_CODE

CONF = """[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles={cycles}
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[autoexec]
"""


def require_dosbox(test):
    if HOST_ONLY:
        test.skipTest("host-only run")
    if DOSBOX is None:
        if ON_CI:
            test.fail("dosbox is not installed")
        test.skipTest("dosbox is not installed")


def require_corpus(test, *parts):
    """The folder of the shared corpus (parts below it), for a test or in a
    test class's setUpClass. Where it is missing the test is skipped, said
    aloud on standard error, and on CI it fails instead."""
    folder = os.path.join(CORPUS, *parts)
    if os.path.isdir(folder):
        return folder
    name = test.id() if isinstance(test, unittest.TestCase) else "%s.%s" % (test.__module__, test.__qualname__)
    message = "the shared corpus is missing: %s" % folder
    if ON_CI:
        raise AssertionError(message)
    sys.stderr.write("SKIPPED %s: %s\n" % (name, message))
    raise unittest.SkipTest(message)


def _write_case(sfx, keys, args, prepare, workdir, dos_env, before, batch, after):
    """A new drive C: folder for a case: SETUP.EXE, OUT (prepare called
    with it), KEYS.TXT and RUN.BAT made of batch (BATCH or BATCH_X).
    Returns the folder."""
    root = tempfile.mkdtemp(prefix="volpar-dos-")
    out = os.path.join(root, "OUT")
    os.mkdir(out)
    shutil.copyfile(sfx, os.path.join(root, "SETUP.EXE"))
    if prepare:
        prepare(out)
    stdin = ""
    if keys is not None:
        with open(os.path.join(root, "KEYS.TXT"), "wb") as f:
            f.write(keys)
        stdin = " < C:\\KEYS.TXT"
    with open(os.path.join(root, "RUN.BAT"), "w", newline="\r\n") as f:
        enter = "cd OUT" if workdir is None else workdir[0] + ":"
        for name, value in (dos_env or {}).items():
            enter = "set %s=%s\n%s" % (name, value, enter)
        # before's whole lines come first; what follows its last line end
        # goes in front of the program on its line (a parent that runs it).
        cut = before.rfind("\n") + 1
        f.write(batch.format(args=(" " + args) if args else "", stdin=stdin, enter=enter, before=before,
                             before_lines=before[:cut], before_prefix=before[cut:])
                + after + ("echo %s\n" % dosbox_x.END_MARKER if batch is BATCH_X else ""))
    return root


def _run_dosbox(root, timeout, cycles, mounts):
    home = os.path.join(root, "home")
    os.mkdir(home)
    conf = os.path.join(home, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONF.format(cycles=cycles))
    env = dict(os.environ)
    env.update({"SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy", "HOME": home})
    cmd = ["timeout", "-k", "5", str(timeout), DOSBOX, "-conf", conf, "-c", "mount c " + root]
    for letter, path in mounts:
        cmd += ["-c", "mount %s %s" % (letter, path)]
    cmd += ["-c", "c:", "-c", "call RUN.BAT", "-c", "exit"]
    p = subprocess.run(cmd, env=env, capture_output=True, stdin=subprocess.DEVNULL)
    if p.returncode == 124 or p.returncode == 137:
        raise AssertionError("DOSBox did not finish within %d s" % timeout)
    stdout = b""
    path = os.path.join(root, "STDOUT.TXT")
    if os.path.exists(path):
        with open(path, "rb") as f:
            stdout = f.read().replace(b"\r\n", b"\n")
    code = None
    path = os.path.join(root, "RC.TXT")
    if os.path.exists(path):
        with open(path) as f:
            code = int(f.read().strip())
    return stdout, code


# The batch file of a DOSBox-X case: its output is read from the console
# between markers (no redirect: see the top of this file), and its exit
# code is printed there too.
BATCH_X = """@echo off
{enter}
{before_lines}echo """ + dosbox_x.BEGIN_MARKER + """
{before_prefix}C:\\SETUP.EXE{args}{stdin}
if errorlevel 255 goto e255
if errorlevel 2 goto e2
if errorlevel 1 goto e1
set EL=0
goto saved
:e255
set EL=255
goto saved
:e2
set EL=2
goto saved
:e1
set EL=1
:saved
echo @@VOLPAR-RC %EL%
set EL=
"""



def _transcript(text):
    """The program's output and exit code from a DOSBox-X console text."""
    begin = text.find(dosbox_x.BEGIN_MARKER + "\r\n")
    rc = text.find("@@VOLPAR-RC ", begin)
    if begin < 0 or rc < 0:
        raise AssertionError("DOSBox-X: no markers in the console text: %r" % text[-2000:])
    output = text[begin + len(dosbox_x.BEGIN_MARKER) + 2:rc].encode("latin-1")
    code = text[rc + len("@@VOLPAR-RC "):].split("\r\n", 1)[0].strip()
    return output.replace(b"\r\n", b"\n"), int(code) if code else None


def _snapshot_for_dosbox_x(root, mounts):
    """A zip of the case folder root (drive C:) and of mounts as they are
    now, beside root; root is removed. Returns the zip's path."""
    zip_path = root + ".zip"
    with open(zip_path, "wb") as f:
        f.write(dosbox_x.zip_drive(root, mounts))
    _remove_tree(root)
    return zip_path


def _run_dosbox_x(dos, zip_path, timeout, mounts, case, cycles):
    """Runs a case's snapshot in DOSBox-X set up as dos. Returns (output,
    code, back): back holds drive C: afterwards, with the other drives as
    DRIVE_<letter> in it."""
    back = zip_path[:-len(".zip")]
    text = dosbox_x.run(zip_path, back, dosbox_x.conf(dos, mounts, cycles), timeout, case=case)
    os.unlink(zip_path)
    output, code = _transcript(text)
    return output, code, back


_counts = {name: 0 for name in DOSES}
_counts_lock = threading.Lock()


def count_dos_case(dos):
    """Counts one case run on dos, for the summary at the end."""
    with _counts_lock:
        _counts[dos] += 1


def _print_counts():
    if not any(_counts.values()):
        return
    line = "DOS cases run: " + ", ".join("%s %d" % (d, _counts[d]) for d in DOSES)
    line += "; DOSBox-X engine traps (run again): %d" % len(dosbox_x.traps)
    sys.stderr.write(line + "\n")
    path = os.environ.get("VOLPAR_DOS_COUNTS")
    if path:
        with open(path, "a") as f:
            f.write(" ".join(str(_counts[d]) for d in DOSES) + " %d\n" % len(dosbox_x.traps))


atexit.register(_print_counts)

_dosbox_x_pool = concurrent.futures.ThreadPoolExecutor(32)
_dosbox_x_missing = None
_dosbox_x_checked = threading.Lock()


def dosbox_x_missing():
    """Why DOSBox-X cannot run here (None when it can): said once on
    standard error; on CI a failure instead."""
    global _dosbox_x_missing
    with _dosbox_x_checked:
        if _dosbox_x_missing is None:
            _dosbox_x_missing = dosbox_x.available() or ""
            if _dosbox_x_missing:
                if ON_CI:
                    raise AssertionError("DOSBox-X cannot run: " + _dosbox_x_missing)
                sys.stderr.write("DOSBox-X cases skipped: %s\n" % _dosbox_x_missing)
    return _dosbox_x_missing or None


def _dos_tree(folder, skip=(), code_page=False):
    """Every file and folder below folder with its bytes, by its DOS name:
    the name's bytes, ASCII letters in upper case, as latin-1 text.
    DOSBox names host files with the DOS name's bytes; DOSBox-X
    (code_page=True) with their code page 437 characters in UTF-8. The
    top-level names in skip are left out."""
    out = {}
    for path, data in read_tree(folder).items():
        name = path.encode("cp437", "surrogateescape") if code_page else os.fsencode(path)
        name = name.upper().decode("latin-1")
        if name.split("/")[0] not in skip:
            out[name] = data
    return out


# The progress figure that the program writes on a console: "NNN%", each
# one after four backspaces over the one before, the last one followed by
# four backspaces (the line's end overwrites it) or cut by a message on the
# next line.
PROGRESS = re.compile(rb"[ 0-9]{3}%(?:\x08{4}[ 0-9]{3}%)*(?:\x08{4}|(?=\n))")


def without_progress(output):
    """A console transcript as the same run redirected to a file shows it:
    the progress figures taken out."""
    return PROGRESS.sub(b"", output)


def console_lines(output):
    """Output as a console shows it, line by line: a backspace steps back
    and a carriage return goes to the line's start, later characters
    overwriting earlier ones."""
    lines = []
    for text in output.decode("latin-1").split("\n"):
        line, at = [], 0
        for ch in text:
            if ch == "\b":
                at = max(0, at - 1)
            elif ch == "\r":
                at = 0
            else:
                line[at:at + 1] = [ch]
                at += 1
        lines.append("".join(line))
    return lines


# The top-level names of drive C: that the harness itself makes.
_OWN = {"RUN.BAT", "STDOUT.TXT", "RC.TXT", "SETUP.EXE", "HOME", "KEYS.TXT"}


def _differences(reference, other, name):
    """What other's result shows that DOSBox's (reference) does not: a list
    of lines, empty when they agree. Each is (output, code, {drive: tree})."""
    out = []
    # The console drops bytes from 0x80 up; DOSBox-X's standard output is
    # the console, where the progress figures show.
    ref_output = console_lines(bytes(b for b in reference[0] if b < 0x80))
    got = console_lines(without_progress(other[0]))
    if ref_output != got:
        out.append("output:\n--- dosbox\n%s\n--- %s\n%s" % (
            "\n".join(ref_output)[-3000:], name, "\n".join(got)[-3000:]))
    if reference[1] != other[1]:
        out.append("exit code: dosbox %s, %s %s" % (reference[1], name, other[1]))
    for drive, tree in reference[2].items():
        got = other[2][drive]
        for path in sorted(set(tree) | set(got)):
            if tree.get(path, 0) != got.get(path, 0):
                show = lambda t: ("missing" if path not in t else "a folder" if t[path] is None
                                  else "%d bytes" % len(t[path]))
                out.append("%s:\\%s: dosbox %s, %s %s" % (drive, path, show(tree), name, show(got)))
    return out


def run_dos(sfx, keys=None, args="", timeout=120, prepare=None, cycles="max", extra_mounts=(),
            workdir=None, dos_env=None, after="", before="", dos=None):
    """Runs sfx as C:\\SETUP.EXE inside a DOS with C:\\OUT as the current
    folder. keys, if given, are fed as standard input from a file. prepare,
    if given, is called with the OUT folder before the run. workdir, a pair
    (drive letter, host folder), mounts that folder as the drive and runs
    the program there instead (its output still goes to C:). dos_env, a
    dict, is set in the DOS environment first. after, batch lines, run after
    the exit code is saved. before, batch lines, run just before the
    program (in OUT or workdir). dos names the DOS (DOSES); None runs the
    case on DOSBox and DOSBox-X and checks that they agree (see the top of
    this file), a tuple of names on those (the first one's result is
    returned). cycles is DOSBox's setting; DOSBox-X takes a fixed one and
    otherwise runs flat out.
    Returns a Result whose folder is OUT, or workdir's folder."""
    mounts = list(extra_mounts) + ([tuple(workdir)] if workdir is not None else [])
    names = [dos] if isinstance(dos, str) else list(dos or ("dosbox", "dosbox-x"))
    if len(names) > 1 and dosbox_x_missing():
        names = ["dosbox"]
    root = _write_case(sfx, keys, args, prepare, workdir, dos_env, before, BATCH, after)
    case = "%s %s" % (os.path.basename(sfx), args)
    if dos is None and len(names) == 2:  # the sample with long names
        digest = hashlib.sha256()
        with open(os.path.join(root, "RUN.BAT"), "rb") as f:
            digest.update(f.read())
        with open(sfx, "rb") as f:
            digest.update(f.read())
        if digest.digest()[0] % LFN_SAMPLE == 0:
            names.append("dosbox-x-lfn")
    # The DOSBox-X runs start from copies taken before DOSBox changes the
    # folders, and go on beside it.
    pending = {}
    for name in names:
        if name == "dosbox":
            continue
        if dosbox_x_missing():
            raise AssertionError("DOSBox-X cannot run: " + dosbox_x_missing())
        x_root = _write_case(sfx, keys, args, prepare, workdir, dos_env, before, BATCH_X, after)
        pending[name] = _dosbox_x_pool.submit(
            _run_dosbox_x, name, _snapshot_for_dosbox_x(x_root, mounts), timeout, mounts, case,
            cycles if cycles.startswith("fixed") else dosbox_x.CYCLES)
    results = {}
    if "dosbox" in names:
        stdout, code = _run_dosbox(root, timeout, cycles, mounts)
        count_dos_case("dosbox")
        trees = {"C": _dos_tree(root, _OWN)}
        trees.update({letter.upper(): _dos_tree(folder) for letter, folder in mounts})
        results["dosbox"] = Result(stdout, code, os.path.join(root, "OUT") if workdir is None else workdir[1])
        reference = (stdout, code, trees)
    for name, future in pending.items():
        output, code, back = future.result()
        count_dos_case(name)
        trees = {"C": _dos_tree(back, _OWN | {"DRIVE_" + l.upper() for l, _ in mounts}, True)}
        trees.update({l.upper(): _dos_tree(os.path.join(back, "DRIVE_" + l.upper()), (), True)
                      for l, _ in mounts})
        if "dosbox" in results:
            problems = _differences(reference, (output, code, trees), name)
            if problems:
                raise AssertionError("DOSBox and %s differ on %s:\n%s" % (name, case, "\n".join(problems)))
        else:
            # This DOS alone: its drives' folders become the case's.
            for letter, folder in mounts:
                _remove_tree(folder)
                shutil.copytree(os.path.join(back, "DRIVE_" + letter.upper()), folder)
            results[name] = Result(output, code, os.path.join(back, "OUT") if workdir is None else workdir[1])
    return results[names[0]]


def after_banner(text):
    """The output after the banner's three lines."""
    marker = "\n\n"
    head = "\nVolpar self extractor version 0.1 (public beta)\n"
    assert text.startswith(head), text[:200]
    rest = text[len(head):]
    return rest[rest.index(marker) + len(marker):]


# ---- containment: runs of hostile input ----------------------------------------

# What a sanitizer prints when it stops the host build.
SANITIZER_MARKS = (b"Sanitizer", b"runtime error:")
# The sentinel chain around a contained run's folder: 34 levels of parents,
# more than the 33 "../" that a 100-byte tar name can hold, so that a
# relative path climbing out of the run folder lands where it is seen, and
# a file beside the run folder. Each thread keeps its chain for all its
# runs; the run folder is new each time.
SENTINEL_DEPTH = 34
_chains = threading.local()
_chain_tops = []


def _remove_chains():
    for top in _chain_tops:
        shutil.rmtree(top, ignore_errors=True)


atexit.register(_remove_chains)


def sentinel_chain():
    """This thread's chain of folders, outermost first; the run folder is
    made in the last."""
    if not hasattr(_chains, "levels"):
        top = os.path.abspath(tempfile.mkdtemp(prefix="volpar-jail-"))
        _chain_tops.append(top)
        levels = [top]
        for _ in range(SENTINEL_DEPTH):
            levels.append(os.path.join(levels[-1], "p"))
            os.mkdir(levels[-1])
        open(os.path.join(levels[-1], "sentinel"), "wb").close()
        _chains.levels = levels
    return _chains.levels


def listing(folder):
    """Every path below folder, relative, directories with a trailing "/"
    (links are not followed)."""
    out = set()
    for root, dirs, names in os.walk(folder):
        for d in dirs:
            out.add(os.path.relpath(os.path.join(root, d), folder) + "/")
        for n in names:
            out.add(os.path.relpath(os.path.join(root, n), folder))
    return out


def odd_entries(folder):
    """Entries below folder that the program never makes: links, pipes,
    devices (everything but regular files and directories)."""
    out = []
    for root, dirs, names in os.walk(folder):
        for n in dirs + names:
            p = os.path.join(root, n)
            if os.path.islink(p) or not (os.path.isfile(p) or os.path.isdir(p)):
                out.append(os.path.relpath(p, folder))
    return out


def run_contained(sfx, keys=None, timeout=10, env=None, args=(), prepare=None):
    """Runs the host build on sfx in a fresh folder at the end of the
    sentinel chain (prepare, if given, is called with it first). Returns
    (result, problems): result is None after a hang; problems lists what
    went wrong beyond the output: a hang (no end within timeout seconds), a
    crash (a signal or a sanitizer report), anything new in the chain
    outside the run folder, an entry that is neither file nor directory.
    Remove the run folder with discard(result)."""
    levels = sentinel_chain()
    run = tempfile.mkdtemp(prefix="run", dir=levels[-1])
    if prepare:
        prepare(run)
    before = [set(os.listdir(d)) for d in levels]
    problems = []
    try:
        r = run_host(sfx, keys=keys, cwd=run, args=args, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        r = None
        problems.append("hang: no end within %d s" % timeout)
    if r is not None:
        if r.code < 0:
            problems.append("crash: signal %d" % -r.code)
        if any(m in r.stderr for m in SANITIZER_MARKS):
            problems.append("crash: " + r.stderr.decode("latin-1")[:2000])
    for d, names in zip(levels, before):
        new = set(os.listdir(d)) - names
        if new:
            problems.append("written outside the run folder, in %s: %s" % (d, sorted(new)[:10]))
            for n in new:  # so that the thread's later runs start clean
                p = os.path.join(d, n)
                shutil.rmtree(p, ignore_errors=True) if os.path.isdir(p) else os.unlink(p)
    odd = odd_entries(run)
    if odd:
        problems.append("not a file or directory: %s" % odd[:10])
    if r is None:
        shutil.rmtree(run, ignore_errors=True)
    return r, problems


def discard(result):
    """Removes the folder of a contained run."""
    if result is not None:
        shutil.rmtree(result.folder, ignore_errors=True)


def dos_outside(result):
    """For a DOS run: what the program left on drive C: outside C:\\OUT
    (the files of the run itself aside)."""
    root = os.path.dirname(result.folder)
    own = {"OUT/", "RUN.BAT", "STDOUT.TXT", "RC.TXT", "SETUP.EXE", "home/", "home/dosbox.conf",
           "KEYS.TXT"}
    return sorted(p for p in listing(root) if p not in own and not p.startswith("OUT/"))


class RootWatch:
    """New entries in / between its making and new_entries(): where an
    absolute path would land (nothing else writes there)."""

    def __init__(self):
        self.before = set(os.listdir("/"))

    def new_entries(self):
        return sorted("/" + n for n in set(os.listdir("/")) - self.before)


def parallel_map(fn, items, workers=None):
    """fn over items on a pool of threads (one per processor by default;
    each call mostly waits for a subprocess), results in order."""
    workers = workers or len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        return list(pool.map(fn, items))


def main():
    unittest.main(verbosity=2)
