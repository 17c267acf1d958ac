"""The second DOS of the tests: DOSBox-X, the WebAssembly build shipped in
the npm package `emulators` (EMULATORS, pinned by version and SHA-256),
run headless under Node by dosbox_x_runner.js. The package is kept in the
cache of the npm test packages ($XDG_CACHE_HOME/volpar/npm, or
~/.cache/volpar/npm), downloaded once with npm pack and unpacked there.

Each test process keeps a few runner processes (WORKERS, default 2; set
VOLPAR_DOSBOX_X_WORKERS), each running one case after the other, so that a
run costs about 80 ms of start-up rather than a new Node process's 0.4 s.
A case is a folder that is drive C: (and folders for further drives); the
result is written back into a folder of the same layout.

    python3 dosbox_x.py fetch    downloads and unpacks the package (for
                                 tools/install-deps.sh)"""

import fcntl
import hashlib
import io
import itertools
import json
import os
import queue
import shutil
import subprocess
import sys
import tarfile
import tempfile
import threading
import zipfile

EMULATORS = "emulators@8.4.2"
EMULATORS_SHA256 = "de834d68e70a2cc632cf9945c6e593079b73f2e255a23a4f60d4a08d8b01f2e7"
CACHE = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "volpar", "npm")
PACKAGE = os.path.join(CACHE, "emulators-8.4.2")  # the unpacked package
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dosbox_x_runner.js")
NODE = shutil.which("node") or shutil.which("nodejs")
WORKERS = int(os.environ.get("VOLPAR_DOSBOX_X_WORKERS") or 2)
# Attempts at a case that the engine traps on before the case fails.
ATTEMPTS = 3

# The DOSes DOSBox-X is set up as: [dos] section of the conf.
VERSIONS = {
    # MS-DOS 3.30: 20 handles, no long names.
    "dosbox-x": "ver=3.30\nfiles=20\nlfn=false\n",
    # DOS 7.10 (the Windows 9x DOS) with long names.
    "dosbox-x-lfn": "ver=7.10\nfiles=40\nlfn=true\n",
}

# Fixed cycles: cycles=max adds a second's delay to each run in this build.
# This many a millisecond is more than the engine does, so it runs flat out.
CYCLES = "fixed 300000"

CONF = """[sdl]
autolock=false
[dosbox]
fastbioslogo=true
memsize=16
[cpu]
cycles={cycles}
[dos]
{dos}[mixer]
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
{mounts}mount c .
c:
call RUN.BAT
"""

BEGIN_MARKER = "@@VOLPAR-BEGIN"

# js-dos key codes of the keys the tests type, and the modifier each needs.
SHIFT, CTRL = 340, 341
_CODES = {" ": 32, "\r": 257, "\x1b": 256, "\b": 259, ".": 46, "-": 45, "/": 47}


def key_events(text):
    """The key events (code, pressed) that type text on DOSBox-X's keyboard
    (letters, digits, the keys of _CODES, "?" "_" with Shift, Ctrl-C)."""
    events = []
    for ch in text:
        modifier = None
        if ch == "\x03":
            modifier, code = CTRL, ord("C")
        elif ch.isalpha():
            modifier, code = (SHIFT if ch.isupper() else None), ord(ch.upper())
        elif ch.isdigit():
            code = ord(ch)
        elif ch in "?_":
            modifier, code = SHIFT, {"?": 47, "_": 45}[ch]
        else:
            code = _CODES[ch]
        if modifier:
            events.append((modifier, True))
        events += [(code, True), (code, False)]
        if modifier:
            events.append((modifier, False))
    return events
END_MARKER = "@@VOLPAR-END"


class Trapped(Exception):
    """The engine trapped: its error, not the program's."""


def _sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def fetch():
    """The unpacked package's folder, downloaded and unpacked first when
    missing (one process at a time). Raises AssertionError when npm is
    missing, the download fails or its bytes are not the pinned ones."""
    if os.path.exists(os.path.join(PACKAGE, "package", "dist", "wdosbox-x.wasm")):
        return PACKAGE
    os.makedirs(CACHE, exist_ok=True)
    with open(os.path.join(CACHE, ".emulators.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(PACKAGE, "package", "dist", "wdosbox-x.wasm")):
            return PACKAGE
        npm = shutil.which("npm")
        if npm is None:
            raise AssertionError("npm is not installed: tools/install-deps.sh brings it")
        scratch = tempfile.mkdtemp(prefix="download-", dir=CACHE)
        try:
            env = dict(os.environ, npm_config_update_notifier="false", npm_config_fund="false",
                       npm_config_audit="false")
            p = subprocess.run([npm, "pack", EMULATORS, "--ignore-scripts", "--pack-destination", scratch],
                               cwd=scratch, env=env, capture_output=True, timeout=600,
                               stdin=subprocess.DEVNULL)
            got = os.path.join(scratch, "emulators-8.4.2.tgz")
            if p.returncode != 0 or not os.path.exists(got):
                detail = p.stderr.decode("utf-8", "replace")[-2000:]
                raise AssertionError("npm pack %s failed (%d): %s" % (EMULATORS, p.returncode, detail))
            actual = _sha256(got)
            if actual != EMULATORS_SHA256:
                raise AssertionError("%s: SHA-256 %s, pinned %s" % (EMULATORS, actual, EMULATORS_SHA256))
            unpacked = os.path.join(scratch, "unpacked")
            with tarfile.open(got) as t:
                t.extractall(unpacked, filter="data")
            os.replace(unpacked, PACKAGE)
            return PACKAGE
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


def available():
    """Why DOSBox-X cannot run here, or None when it can."""
    if NODE is None:
        return "node is not installed"
    try:
        fetch()
    except AssertionError as e:
        return str(e)
    return None


def zip_drive(root, drives):
    """The bytes of a zip of root (drive C:) and, for each (letter, folder)
    of drives, that folder as DRIVE_<letter> beside it; folders included,
    so that empty ones stay."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as z:
        def add(folder, prefix):
            for top, dirs, names in os.walk(folder):
                rel = os.path.relpath(top, folder)
                base = prefix if rel == "." else prefix + rel.replace(os.sep, "/") + "/"
                for d in dirs:
                    z.writestr(base + d + "/", b"")
                for n in names:
                    z.write(os.path.join(top, n), base + n)
        add(root, "")
        for letter, folder in drives:
            z.writestr("DRIVE_%s/" % letter.upper(), b"")
            add(folder, "DRIVE_%s/" % letter.upper())
    return data.getvalue()


def conf(dos, drives=(), cycles=CYCLES):
    mounts = "".join("mount %s DRIVE_%s\n" % (letter, letter.upper()) for letter, _ in drives)
    return CONF.format(cycles=cycles, dos=VERSIONS[dos], mounts=mounts)


class _Runner:
    """One Node process running cases one after the other."""

    def __init__(self):
        self.process = subprocess.Popen([NODE, RUNNER, os.path.join(fetch(), "package")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)

    def run(self, request):
        try:
            self.process.stdin.write(json.dumps(request) + "\n")
            self.process.stdin.flush()
            line = self.process.stdout.readline()
        except (BrokenPipeError, OSError):
            line = ""
        if not line:
            self.close()
            raise Trapped("the runner ended without an answer")
        answer = json.loads(line)
        if answer.get("trap"):
            self.close()
            raise Trapped(answer["trap"])
        return answer

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


_free = queue.Queue()
_started = []
_lock = threading.Lock()
_ids = itertools.count()
traps = []  # (case, error) of every trap seen, for the summary


def _take():
    with _lock:
        if _free.empty() and len(_started) < WORKERS:
            _started.append(True)
            return None
    return _free.get()


def run(zip_path, back, request_conf, timeout, steps=None, case=""):
    """Runs the case: the drive zip at zip_path, its folders written back
    below back; steps, a list of (text, key events), typed as the text
    shows (see dosbox_x_runner.js). Returns the console's text (str). A trap of the engine is
    reported on standard error and the case run again, up to ATTEMPTS
    times in all; raises AssertionError when the time is up or every
    attempt trapped."""
    for attempt in range(1, ATTEMPTS + 1):
        runner = _take() or _Runner()
        request = {"id": next(_ids), "drive": zip_path, "back": back, "conf": request_conf,
                   "timeout": timeout}
        if steps:
            request["steps"] = [{"wait": text, "keys": keys} for text, keys in steps]
        try:
            answer = runner.run(request)
        except Trapped as e:
            traps.append((case, str(e)))
            sys.stderr.write("DOSBox-X trapped (attempt %d of %d) on %s: %s\n"
                             % (attempt, ATTEMPTS, case, str(e).splitlines()[0] if str(e) else ""))
            _free.put(_Runner())
            shutil.rmtree(back, ignore_errors=True)
            continue
        _free.put(runner)
        if answer.get("error"):
            raise AssertionError("DOSBox-X: " + answer["error"])
        if answer["timeout"]:
            raise AssertionError("DOSBox-X did not finish within %d s; its console's end:\n%s"
                                 % (timeout, answer["transcript"][-1500:]))
        return answer["transcript"]
    raise AssertionError("DOSBox-X trapped in each of %d attempts on %s" % (ATTEMPTS, case))


def _close_all():
    while not _free.empty():
        _free.get().close()


import atexit  # noqa: E402
atexit.register(_close_all)


if __name__ == "__main__":
    if sys.argv[1:] != ["fetch"]:
        sys.exit("usage: python3 dosbox_x.py fetch")
    print(fetch())
