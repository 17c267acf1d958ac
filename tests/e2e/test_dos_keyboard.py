"""The prompts answered at DOSBox's keyboard, as a person answers them: each
key typed into the running DOSBox once its prompt shows on the screen (see
dos_console). Each case checks the exit code, the files left behind, and
the final screen against what the host build's transcript of the same keys
shows on a screen. DOSBox's Enter is a bare CR, so the Rename cases also
show that a line ended by CR alone completes. Then the progress figure: on
the DOS screen in the middle of a large file and at its end, on a terminal
for the host build, and never in a redirected run."""

import os
import pty
import re
import subprocess
import tempfile
import unittest

from dos_console import ENTER, ESC, Console, ConsoleX, render, require_console, screen_of
from test_tar_dialogue import (ACD, DAMAGED, FG, OLD_FG, after_banner, archive, member,
                               sfx, transcript)
from volpar_harness import BUILD, HOST, main, parallel_map, run_dos, run_host

OVERWRITE = "[YNASRQ] Y"
BAD = "(Y/N/A/Q) A"
NEW_NAME = "Enter new name:"
OLD = {"f.txt": b"old f.txt", "g.txt": b"old g.txt"}
NEW_F = {"f.txt": b"new f"}
NEW_G = {"g.txt": b"new g"}


def keys(prompt, text):
    """Keys typed one at a time, each once prompt shows."""
    return ("keys", prompt, text)


def line(text):
    """A name typed at the Rename prompt and ended with Enter (a bare CR on
    DOSBox's console)."""
    return ("line", NEW_NAME, text)


# name, tar, prepare, steps, exit code, files afterwards.
CASES = [
    ("overwrite: Y, then N", FG, OLD_FG, [keys(OVERWRITE, "yN")], 0, dict(OLD, **NEW_F)),
    ("overwrite: A", FG, OLD_FG, [keys(OVERWRITE, "A")], 0, dict(NEW_F, **NEW_G)),
    ("overwrite: S", FG, OLD_FG, [keys(OVERWRITE, "s")], 0, OLD),
    ("overwrite: R, a name, Enter; then Y", FG, OLD_FG,
     [keys(OVERWRITE, "r"), line("h.txt"), keys(OVERWRITE, "y")], 0,
     dict(OLD, **{"h.txt": b"new f", "g.txt": b"new g"})),
    ("overwrite: R, a name corrected with backspaces", archive(member("f.txt", b"new f")), OLD_FG,
     [keys(OVERWRITE, "r"), line("h.tq\bxt")], 0, dict(OLD, **{"h.txt": b"new f"})),
    ("overwrite: R to a name that exists, R again", archive(member("f.txt", b"new f")), OLD_FG,
     [keys(OVERWRITE, "R"), line("g.txt"), keys(OVERWRITE, "r"), line("k.txt")], 0,
     dict(OLD, **{"k.txt": b"new f"})),
    ("overwrite: Q", FG, OLD_FG, [keys(OVERWRITE, "Q")], 2, OLD),
    ("overwrite: Enter, then Esc", FG, OLD_FG, [keys(OVERWRITE, ENTER + ESC)], 0,
     dict(OLD, **NEW_F)),
    ("overwrite: a wrong key twice, then y and n", FG, OLD_FG, [keys(OVERWRITE, "x?yn")], 0,
     dict(OLD, **NEW_F)),
    # A block passed over at the bad-header prompt counts as damage: exit 1.
    ("bad header: Y at each block", DAMAGED, None, [keys(BAD, "yyyy")], 1, ACD),
    ("bad header: N, then Y", DAMAGED, None, [keys(BAD, "ny")], 1, dict(ACD, **{"b.txt": b"B" * 600})),
    ("bad header: A", DAMAGED, None, [keys(BAD, "a")], 1, ACD),
    ("bad header: Q", DAMAGED, None, [keys(BAD, "q")], 2, {"a.txt": b"A"}),
    ("bad header: Enter", DAMAGED, None, [keys(BAD, ENTER)], 1, ACD),
    ("bad header: a wrong key, then A", DAMAGED, None, [keys(BAD, "xA")], 1, ACD),
]


def typed(steps):
    """The bytes the steps type, for the host build's standard input."""
    return "".join(text + (ENTER if kind == "line" else "") for kind, _, text in steps).encode()


def files_below(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                out[os.path.relpath(os.path.join(root, n), folder).lower()] = f.read()
    return out


QUESTION = re.compile(r"\n(?=volpar: file |volpar: warning - possibly invalid|Enter new name:)")


def waits_and_keys(steps, transcript):
    """For DOSBox-X: the steps' keys grouped by the question that takes
    them, each group after the line its question's line end completes, as
    the host's transcript (the same program's) shows it: (text, keys)."""
    items = [ch for kind, _, text in steps for ch in ([text + ENTER] if kind == "line" else text)]
    starts = [m.start() for m in QUESTION.finditer(transcript)] + [len(transcript)]
    groups = []
    for i, q in enumerate(starts[:-1]):
        segment = transcript[q:starts[i + 1]]
        count = 1 if segment.startswith("\nEnter new name:") else segment.count("\b")
        keys, items = "".join(items[:count]), items[count:]
        before = transcript[:q].split("\n")
        line = before[-1].split("\b")[-1].split("\r")[-1] + "\r\n"
        if line == "\r\n":
            line = before[-2].split("\b")[-1].split("\r")[-1] + "\r\n\r\n"
        if keys:
            groups.append((line, keys))
    return groups


def run_typed(path, prepare, steps, cycles="max", dos="dosbox"):
    console = Console(path, prepare=prepare, cycles=cycles) if dos == "dosbox" else ConsoleX(
        path, prepare=prepare, dos=dos)
    try:
        if dos != "dosbox":
            host = after_banner(run_host_in(path, typed(steps), prepare).text)
            for text, keys in waits_and_keys(steps, host):
                console.answer_after(text, keys)
            steps = []
        for kind, prompt, text in steps:
            if kind == "keys":
                console.answer(prompt, text)
            else:
                console.type_line(prompt, text)
        code, screen = console.finish()
    finally:
        console.close()
    return code, screen, files_below(console.out)


def run_host_in(path, keys, prepare):
    folder = tempfile.mkdtemp(prefix="volpar-host-")
    if prepare:
        prepare(folder)
    return run_host(path, keys=keys, cwd=folder)


class Prompts(unittest.TestCase):
    def test_prompts_typed(self):
        require_console(self)
        paths = [sfx(case[1]) for case in CASES]

        # Each case on DOSBox (keys into its BIOS buffer) and on DOSBox-X
        # (its key events).
        runs = [(dos, case, path) for dos in ("dosbox", "dosbox-x") for case, path in zip(CASES, paths)]

        def one(item):
            dos, (name, _, prepare, steps, _, _), path = item
            return run_typed(path, prepare, steps, dos=dos)

        results = parallel_map(one, runs, workers=6)
        for (dos, (name, _, prepare, steps, code, files), path), (got_code, screen, got_files) in zip(
                runs, results):
            with self.subTest(case=name, dos=dos):
                host = run_host_in(path, typed(steps), prepare)
                self.assertEqual(host.code, code, host.text)
                self.assertEqual(got_code, code, "\n".join(screen))
                self.assertEqual(got_files, files)
                self.assertEqual(files_below(host.folder), files)
                # DOSBox-X's console text, from which its screen is drawn,
                # leaves out DOS's own echo of a line read (the new name):
                # that screen is DOSBox's to show.
                if dos == "dosbox" or all(kind != "line" for kind, _, _ in steps):
                    self.assertEqual(screen, screen_of(host.text))


    def test_carry_left_set(self):
        # DOS hands back the caller's carry flag from a key read without
        # echo (AH=08h): with the helper that makes it always set
        # (tests/dos/carry.S), the typed keys still answer the prompts.
        require_console(self)
        name, tar, prepare, steps, code, files = CASES[0]
        path = sfx(tar)
        console = Console(path, prepare=prepare, before=[(os.path.join(BUILD, "carry.com"), "CARRY.COM")])
        try:
            for _, prompt, text in steps:
                console.answer(prompt, text)
            got_code, screen = console.finish()
        finally:
            console.close()
        self.assertEqual(got_code, code, "\n".join(screen))
        self.assertEqual(files_below(console.out), files)
        self.assertEqual(screen, screen_of(run_host_in(path, typed(steps), prepare).text))


# ---- progress ------------------------------------------------------------------

BIG = os.urandom(400000)
PROGRESS_TAR = archive(member("small.txt", b"small"), member("big.bin", BIG),
                       member("after.txt", b"after"))
PROGRESS_LINES = " Extracting small.txt OK   \n Extracting big.bin OK   \n Extracting after.txt OK   \n"
PERCENT = r"(?m)^ Extracting big\.bin +(\d+)%$"


class Progress(unittest.TestCase):
    def test_dos_screen(self):
        # A slow machine, so that the file takes seconds: two figures seen
        # in the entry's line while it is written, the later one larger
        # (rewritten in place), then the line as the transcript has it.
        require_console(self)
        path = sfx(PROGRESS_TAR, level=1)
        console = Console(path, cycles="fixed 3000", timeout=120)
        try:
            first = int(console.wait_text(PERCENT, "a percentage").group(1))
            console.wait(lambda: any(int(m) > first for m in re.findall(PERCENT, console.screen_text())),
                         "a larger percentage")
            code, screen = console.finish()
        finally:
            console.close()
        self.assertEqual(code, 0)
        self.assertLess(first, 100)
        host = run_host(path)
        self.assertEqual(screen, screen_of(host.text))
        self.assertIn(" Extracting big.bin OK", screen)
        self.assertEqual(files_below(console.out)["big.bin"], BIG)

    def test_redirected_runs_print_no_figure(self):
        path = sfx(PROGRESS_TAR, level=1)
        self.assertEqual(transcript(run_host(path)), PROGRESS_LINES)
        require_console(self)
        r = run_dos(path)
        self.assertEqual(r.code, 0)
        self.assertEqual(transcript(r), PROGRESS_LINES)

    def test_host_terminal(self):
        # Standard output on a pseudo-terminal: the figures come, each
        # after four backspaces, and the screen's line ends as OK.
        path = sfx(PROGRESS_TAR, level=1)
        folder = tempfile.mkdtemp(prefix="volpar-host-")
        master, slave = pty.openpty()
        p = subprocess.Popen([os.path.abspath(path)], executable=HOST, cwd=folder,
                             stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.DEVNULL)
        os.close(slave)
        out = b""
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # the terminal's other end closed
                break
            if not data:
                break
            out += data
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 0)
        text = out.decode("latin-1").replace("\r\n", "\n")
        figures = [int(x) for x in re.findall(r"\x08\x08\x08\x08 *(\d+)%", text)]
        self.assertGreater(len(figures), 10)
        self.assertEqual(figures, sorted(set(figures)))  # printed only when it changes
        self.assertTrue(text.startswith("\nVolpar") and " Extracting big.bin  " in text)
        self.assertEqual(render(after_banner(text))[1:4],
                         [l.rstrip() for l in PROGRESS_LINES.split("\n")[:3]])

if __name__ == "__main__":
    main()
