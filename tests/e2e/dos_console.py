"""The DOS program in DOSBox driven as a person drives it, headless: keys go
into the emulated machine's BIOS keyboard buffer and the text screen is read
back, both through the DOSBox process's memory (/proc/PID/mem, as root).

The emulated memory is one block inside the process: the BIOS data area is
found by its keyboard buffer's start and end words (1E 00 3E 00 at 0040:0080)
and the text screen, which DOSBox keeps apart, by a marker line that the
batch file shows on a cleared screen before the run (it then waits for a key,
so nothing scrolls the marker away while it is looked for).

Every wait polls the screen until what it waits for shows, and fails the
test after a time limit; no sleep stands in for a wait.

Run as a script, it makes the README's screenshot: an SFX in a real DOSBox
window on Xvfb with a prompt answered (see tools/screenshot.sh)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import dosbox_x
from volpar_harness import CONF, DOSBOX, HOST_ONLY, ON_CI, SAVE_EXIT_CODE, count_dos_case

WIDTH, HEIGHT = 80, 25
MARKER = "VOLPAR-CONSOLE-MARKER"
POLL = 0.01  # seconds between two looks at the screen

BATCH = """@echo off
cls
echo {marker}
pause > nul
cls
{before}cd OUT
C:\\SETUP.EXE{args}
""" + SAVE_EXIT_CODE + """{after}pause > nul
"""

# Scan codes of the keys the tests type (the BIOS keeps them beside the
# ASCII code; DOS hands on the ASCII code).
_ROWS = {0x10: "qwertyuiop", 0x1E: "asdfghjkl", 0x2C: "zxcvbnm", 0x02: "1234567890"}
SCAN = {c: base + i for base, row in _ROWS.items() for i, c in enumerate(row)}
SCAN.update({".": 0x34, " ": 0x39, "\r": 0x1C, "\x1b": 0x01, "\b": 0x0E, "?": 0x35, "-": 0x0C,
             "_": 0x0C, "\x03": 0x2E})

ENTER, ESC, CTRL_C = "\r", "\x1b", "\x03"


def require_console(test):
    """Skips (fails on CI) where the keyboard tests cannot run."""
    if HOST_ONLY:
        test.skipTest("host-only run")
    missing = "dosbox is not installed" if DOSBOX is None else (
        "reading another process's memory needs root" if os.geteuid() != 0 else None)
    if missing:
        if ON_CI:
            test.fail(missing)
        test.skipTest(missing)


def key_word(ch):
    """The BIOS buffer word of a key: scan code high, ASCII code low."""
    scan = SCAN.get(ch.lower())
    if scan is None:
        raise ValueError("no scan code for %r" % ch)
    return scan << 8 | ord(ch)


class Console:
    """One DOSBox running C:\\SETUP.EXE (sfx) in C:\\OUT with its screen and
    keyboard in reach. prepare(out_folder) runs before DOSBox starts; before
    is a list of (host file, DOS name) copied to C:\\ and run there first
    (a resident helper); lines, batch lines run after those; after, batch
    lines run once the exit code is saved; cycles as DOSBox's setting. An
    item of before may carry a third element, the helper's command-line
    arguments."""

    def __init__(self, sfx, prepare=None, before=(), cycles="max", args="", timeout=60,
                 video="dummy", display=None, after="", lines=""):
        self.timeout = timeout
        self.root = tempfile.mkdtemp(prefix="volpar-console-")
        self.out = os.path.join(self.root, "OUT")
        os.mkdir(self.out)
        shutil.copyfile(sfx, os.path.join(self.root, "SETUP.EXE"))
        if prepare:
            prepare(self.out)
        first = ""
        for path, name, *arguments in before:
            shutil.copyfile(path, os.path.join(self.root, name))
            first += "C:\\%s\n" % " ".join([name] + arguments)
        with open(os.path.join(self.root, "RUN.BAT"), "w", newline="\r\n") as f:
            f.write(BATCH.format(marker=MARKER, before=first + lines, args=(" " + args) if args else "",
                                 after=after))
        home = os.path.join(self.root, "home")
        os.mkdir(home)
        conf = os.path.join(home, "dosbox.conf")
        with open(conf, "w") as f:
            text = CONF.format(cycles=cycles)
            if video == "x11":
                text = text.replace("[sdl]\n", "[sdl]\nfullscreen=false\nusescancodes=true\n", 1)
            f.write(text)
        env = dict(os.environ)
        env.update({"SDL_VIDEODRIVER": video, "SDL_AUDIODRIVER": "dummy", "HOME": home})
        if display:
            env["DISPLAY"] = display
        cmd = [DOSBOX, "-conf", conf, "-c", "mount c " + self.root, "-c", "c:",
               "-c", "call RUN.BAT", "-c", "exit"]
        self.deadline = time.monotonic() + timeout
        self.process = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.memory = None
        try:
            self._attach()
        except BaseException:
            self.close()
            raise

    # ---- the process's memory ----

    def _regions(self):
        with open("/proc/%d/maps" % self.process.pid) as f:
            for line in f:
                fields = line.split()
                if not fields[1].startswith("rw"):
                    continue
                start, end = (int(x, 16) for x in fields[0].split("-"))
                yield start, end

    def _find(self, pattern, align=1):
        for start, end in self._regions():
            try:
                self.memory.seek(start)
                data = self.memory.read(end - start)
            except (OSError, ValueError, OverflowError):
                continue
            for m in re.finditer(re.escape(pattern), data):
                if (start + m.start()) % align == 0:
                    yield start + m.start()

    def _bios_area(self):
        # The buffer's start and end words at 0040:0080, and head and tail
        # inside the buffer at 0040:001A.
        for at in self._find(b"\x1e\x00\x3e\x00"):
            base = at - 0x480
            head, tail = self._words(base + 0x41A, 2)
            if 0x1E <= head <= 0x3C and 0x1E <= tail <= 0x3C and head % 2 == 0 and tail % 2 == 0:
                return base
        return None

    def _words(self, at, count):
        self.memory.seek(at)
        data = self.memory.read(2 * count)
        return [data[i] | data[i + 1] << 8 for i in range(0, 2 * count, 2)]

    def _attach(self):
        self.memory = open("/proc/%d/mem" % self.process.pid, "r+b", buffering=0)
        marker = "".join(c + "\x07" for c in MARKER).encode("latin-1")
        self.screen_at = self.bios = None

        def located():
            if self.bios is None:
                self.bios = self._bios_area()
            if self.screen_at is None:
                found = list(self._find(marker))
                self.screen_at = found[0] if len(found) == 1 else None
            return self.bios is not None and self.screen_at is not None

        self.wait(located, "the marker screen", with_screen=False)
        self.type(ENTER)
        self.wait(lambda: MARKER not in self.screen_text(), "the cleared screen")

    # ---- screen and keys ----

    def screen(self):
        """The 25 lines of the text screen, trailing blanks removed."""
        self.memory.seek(self.screen_at)
        data = self.memory.read(WIDTH * HEIGHT * 2)
        chars = data[0::2].decode("latin-1")
        return [chars[i:i + WIDTH].rstrip() for i in range(0, WIDTH * HEIGHT, WIDTH)]

    def screen_text(self):
        return "\n".join(self.screen())

    def cursor(self):
        """(row, column) of the cursor on page 0."""
        self.memory.seek(self.bios + 0x450)
        col, row = self.memory.read(2)
        return row, col

    def type(self, keys):
        """Puts keys into the BIOS keyboard buffer at once (no wait)."""
        for ch in keys:
            word = key_word(ch)
            self.wait(lambda: self._buffer_room(), "room in the keyboard buffer")
            head, tail = self._words(self.bios + 0x41A, 2)
            self.memory.seek(self.bios + 0x400 + tail)
            self.memory.write(bytes((word & 0xFF, word >> 8)))
            tail = tail + 2 if tail < 0x3C else 0x1E
            self.memory.seek(self.bios + 0x41C)
            self.memory.write(bytes((tail & 0xFF, tail >> 8)))

    def _buffer_empty(self):
        head, tail = self._words(self.bios + 0x41A, 2)
        return head == tail

    def _buffer_room(self):
        head, tail = self._words(self.bios + 0x41A, 2)
        return (tail + 2 if tail < 0x3C else 0x1E) != head

    def wait(self, ready, what, with_screen=True):
        """Polls ready() until it holds; fails after the run's time limit."""
        while not ready():
            if self.process.poll() is not None:
                raise AssertionError("DOSBox ended while waiting for %s" % what)
            if time.monotonic() > self.deadline:
                shown = "\n" + self.screen_text() if with_screen and self.screen_at else ""
                raise AssertionError("timed out waiting for %s%s" % (what, shown))
            time.sleep(POLL)

    def _at_cursor(self):
        row, col = self.cursor()
        return self.screen()[row][:col + 1].rstrip(), (row, col)

    def wait_prompt(self, prompt):
        """Waits until the text up to the cursor ends with prompt, on a
        screen other than the one the last key was typed at (the same
        prompt asked again counts as new). After a key of answer, the
        screen's text must have changed: a prompt's last step only moves
        the cursor back onto its default."""
        last = getattr(self, "_typed_at", None)

        def ready():
            text, place = self._at_cursor()
            if not text.endswith(prompt):
                return False
            if last is not None and last[0] is None:
                return self.screen() != last[1]
            return (place, self.screen()) != last

        self.wait(ready, "the prompt %r" % prompt)

    def answer(self, prompt, keys):
        """Types each key of keys once prompt shows for it, and waits until
        the program has read it (a prompt drops keys typed before it)."""
        for ch in keys:
            self.wait_prompt(prompt)
            screen = self.screen()
            self.type(ch)
            self.wait(self._buffer_empty, "the program to read %r" % ch)
            self._typed_at = (None, screen)

    def type_line(self, prompt, text):
        """Types text at a line prompt, each character after the echo of
        the one before (a backspace's echo takes back a character), then
        Enter."""
        for i, ch in enumerate(text + ENTER):
            self.wait_prompt(prompt + edited(text[:i]))
            self._typed_at = (self.cursor(), self.screen())
            self.type(ch)

    def wait_text(self, pattern, what=None):
        """Waits until the screen matches the regular expression; returns
        the match."""
        found = []

        def ready():
            m = re.search(pattern, self.screen_text())
            if m:
                found.append(m)
            return m is not None

        self.wait(ready, what or "the text %r" % pattern)
        return found[0]

    def finish(self):
        """Waits for the program's exit code, takes the final screen, lets
        DOSBox end. Returns (exit code, screen lines)."""
        rc = os.path.join(self.root, "RC.TXT")

        def written():
            try:
                with open(rc) as f:
                    return f.read().strip().isdigit()
            except OSError:
                return False

        self.wait(written, "the exit code")
        count_dos_case("dosbox")
        with open(rc) as f:
            code = int(f.read().strip())
        screen = self.screen()
        self.type(ENTER)
        try:
            self.process.wait(max(1, self.deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            pass
        self.close()
        return code, screen

    def close(self):
        if self.memory:
            self.memory.close()
            self.memory = None
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class ConsoleX:
    """The same program run on DOSBox-X (see volpar_harness), keys typed
    through its key events: answer and type_line note the keys, finish runs
    the whole case at once and returns (exit code, screen lines), the screen
    drawn from the console's text. DOSBox-X's console hands its text on a
    line at a time, so a prompt (no line end yet) cannot be waited for, and
    a prompt drops the keys typed before it: answer_after types a prompt's
    keys once the line that its question's line end completes is there
    (the question starts with that line end, after the prompt has dropped
    what was typed ahead). After finish, out is the C:\\OUT folder. dos
    names the DOSBox-X set-up."""

    def __init__(self, sfx, prepare=None, timeout=60, dos="dosbox-x"):
        from volpar_harness import dosbox_x_missing
        missing = dosbox_x_missing()
        if missing:
            raise unittest.SkipTest("DOSBox-X cannot run: " + missing)
        self.sfx, self.prepare, self.timeout, self.dos = sfx, prepare, timeout, dos
        self.steps = []
        self.out = None

    def answer(self, prompt, keys):
        self.steps.append(("", dosbox_x.key_events(keys)))

    def type_line(self, prompt, text):
        self.steps.append(("", dosbox_x.key_events(text + ENTER)))

    def answer_after(self, text, keys):
        """Types keys once text is in the console's text after what the
        step before waited for."""
        self.steps.append((text, dosbox_x.key_events(keys)))

    def finish(self):
        from volpar_harness import (BATCH_X, _snapshot_for_dosbox_x, _transcript, _write_case,
                                    count_dos_case)
        root = _write_case(self.sfx, None, "", self.prepare, None, None, "", BATCH_X, "")
        zip_path = _snapshot_for_dosbox_x(root, [])
        text = dosbox_x.run(zip_path, root, dosbox_x.conf(self.dos), self.timeout, steps=self.steps,
                            case=os.path.basename(self.sfx) + " (typed)")
        os.unlink(zip_path)
        count_dos_case(self.dos)
        output, code = _transcript(text)
        self.out = os.path.join(root, "OUT")
        return code, screen_of(output.decode("latin-1"))

    def close(self):
        pass


def edited(text):
    """text as a line read leaves it: each backspace takes back the
    character before it."""
    out = ""
    for ch in text:
        out = out[:-1] if ch == "\b" else out + ch
    return out


def render(text):
    """What text, written to a fresh 80-column screen as DOS writes it
    (a "\\n" as CR LF, BS back one column, the bell silent, long lines
    wrapped; ESC shows nothing, since DOSBox's console, as ANSI.SYS does,
    takes it for the start of a control sequence), leaves on it: every line, trailing blanks removed, up to the
    cursor's line."""
    lines = [[]]
    col = 0
    for ch in text:
        if ch == "\n":
            lines.append([])
            col = 0
        elif ch == "\r":
            col = 0
        elif ch == "\b":
            col = max(0, col - 1)
        elif ch in "\a\x1b":
            pass
        else:
            if col == WIDTH:
                lines.append([])
                col = 0
            line = lines[-1]
            line.extend(" " * (col + 1 - len(line)))
            line[col] = ch
            col += 1
    return ["".join(line).rstrip() for line in lines]


def screen_of(text):
    """The 25 lines a screen shows after text was written to it from the
    top (the earliest lines scrolled away)."""
    lines = render(text)[-HEIGHT:]
    return lines + [""] * (HEIGHT - len(lines))


def screenshot(sfx, png, prepare=None, steps=(), display=":99", attempts=3):
    """Runs sfx in a DOSBox window on the X display, answers the prompts
    (steps: (prompt, keys) pairs, or (prompt, keys, True) for a line ended
    with Enter) and writes the window as a PNG once the run has ended.
    SDL now and then opens no window: then DOSBox is started again."""
    env = dict(os.environ, DISPLAY=display)
    for attempt in range(attempts):
        console = Console(sfx, prepare=prepare, video="x11", display=display, timeout=60)
        try:
            windows = []

            def window_shown():
                windows[:] = subprocess.run(
                    ["xdotool", "search", "--all", "--pid", str(console.process.pid), "--name",
                     "DOSBox"], env=env, capture_output=True, text=True).stdout.split()
                return bool(windows)

            console.deadline = time.monotonic() + 10
            try:
                console.wait(window_shown, "the DOSBox window")
            except AssertionError:
                continue
            console.deadline = time.monotonic() + 60
            for prompt, keys, *is_line in steps:
                if is_line:
                    console.type_line(prompt, keys)
                else:
                    console.answer(prompt, keys)
            console.wait(lambda: os.path.exists(os.path.join(console.root, "RC.TXT")), "the end")
            # The window shows what the screen memory holds once DOSBox has
            # drawn its next frames (about 70 a second): the batch file now
            # waits for a key, so the screen holds still; let it do so for
            # 50 looks first.
            still = [None, 0]

            def held_still():
                now = console.screen()
                still[1] = still[1] + 1 if now == still[0] else 0
                still[0] = now
                return still[1] >= 50

            console.wait(held_still, "a still screen")
            subprocess.run(["import", "-window", windows[0], png], env=env, check=True)
            return console.finish()
        finally:
            console.close()
    raise AssertionError("no DOSBox window in %d attempts" % attempts)


def main():
    """Makes the README's screenshot: demo/folder packed into an SFX, run in
    C:\\OUT where readme.txt exists already, the overwrite prompt answered
    with Rename and a new name."""
    png = os.path.abspath(sys.argv[1])
    display = sys.argv[2] if len(sys.argv) > 2 else ":99"
    from volpar_harness import BUILD, SOURCE
    work = tempfile.mkdtemp(prefix="volpar-shot-")
    sfx = os.path.join(work, "SETUP.EXE")
    subprocess.run([os.path.join(BUILD, "volpar-pack"), os.path.join(SOURCE, "demo", "folder"), sfx],
                   check=True, stdout=subprocess.DEVNULL)

    def prepare(out):
        with open(os.path.join(out, "readme.txt"), "wb") as f:
            f.write(b"an older readme\r\n")

    code, screen = screenshot(sfx, png, prepare,
                              [("[YNASRQ] Y", "r"), ("Enter new name:", "readme.new", True)], display)
    print("\n".join(l for l in screen if l))
    print("exit code %d, screenshot in %s" % (code, png))


if __name__ == "__main__":
    main()
