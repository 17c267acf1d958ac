"""Unattended runs, in both builds: answer files written a line at a time
(the line end after each key belongs to that key), standard input from a
device that never ends a read (NUL on DOS, /dev/null and /dev/zero on the
host), and the same NUL redirection typed at DOSBox's console, where the
screen must show each prompt once."""

import os
import subprocess
import tempfile
import unittest

from dos_console import Console, require_console
from test_tar_dialogue import (F, FG, G, OLD_FG, PROMPT, builds, dialogue, exists, files_below,
                               run_build, sfx, transcript)
from volpar_harness import HOST, Result, main, require_dosbox, run_dos

OLD = {"f.txt": b"old f.txt", "g.txt": b"old g.txt"}


def answered(key, path):
    """A prompt answered with key (its echo), then what the answer does."""
    action = "Skipping" if key in "nN" else "Overwritig"
    return PROMPT + key + "\n %s %s OK   \n" % (action, path)


# The end of input at g.txt's prompt: Skip, echoed as a typed "S".
SKIPPED_AT_END = PROMPT + "S\n Skipping g.txt OK   \n"

# keys, what follows g.txt's exists line, files afterwards. Two existing
# files; f.txt's prompt is answered by the first key.
ANSWER_FILES = [
    (b"n\r\nn\r\n", answered("n", "f.txt"), answered("n", "g.txt"), OLD),
    (b"y\r\nn\r\n", answered("y", "f.txt"), answered("n", "g.txt"), dict(OLD, **{"f.txt": b"new f"})),
    (b"n\nn\n", answered("n", "f.txt"), answered("n", "g.txt"), OLD),
    (b"y\rn\r", answered("y", "f.txt"), answered("n", "g.txt"), dict(OLD, **{"f.txt": b"new f"})),
    # One Enter (Yes), then the end of input (Skip).
    (b"\r\n", PROMPT + "\r\n Overwritig f.txt OK   \n", SKIPPED_AT_END, dict(OLD, **{"f.txt": b"new f"})),
    # A blank line after an answer is an Enter of its own.
    (b"n\r\n\r\n", answered("n", "f.txt"), PROMPT + "\r\n Overwritig g.txt OK   \n",
     dict(OLD, **{"g.txt": b"new g"})),
]

# At the end of input: the overwrite prompt skips (not an error), the
# bad-header prompt searches on (the damage counts).
AT_END = [dialogue(name) for name in ("end of input at the overwrite prompt: Skip from then on",
                                      "bad header: end of input")]


def lower_files(folder, dos):
    return {k.lower(): v for k, v in files_below(folder, dos).items()}


class AnswerFiles(unittest.TestCase):
    def test_line_ends_after_keys(self):
        path = sfx(FG)
        for build in builds(self):
            for keys, at_f, at_g, files in ANSWER_FILES:
                with self.subTest(build=build, keys=keys):
                    r = run_build(build, path, keys, OLD_FG)
                    self.assertEqual(transcript(r), F + exists("f.txt") + at_f + G + exists("g.txt") + at_g)
                    self.assertEqual(r.code, 0)
                    self.assertEqual(lower_files(r.folder, build == "dos"), files)


def run_host_from(path, device, prepare):
    folder = tempfile.mkdtemp(prefix="volpar-host-")
    if prepare:
        prepare(folder)
    with open(device, "rb") as stdin:
        p = subprocess.run([os.path.abspath(path)], executable=HOST, cwd=folder, stdin=stdin,
                           capture_output=True, timeout=30)
    return Result(p.stdout, p.returncode, folder, p.stderr)


class EndlessDevices(unittest.TestCase):
    def test_host_devices(self):
        for device in ("/dev/null", "/dev/zero"):
            for name, tar, prepare, _, want, code, files, _ in AT_END:
                with self.subTest(device=device, case=name):
                    r = run_host_from(sfx(tar), device, prepare)
                    self.assertEqual(transcript(r), want)
                    self.assertEqual(r.code, code)
                    self.assertEqual(lower_files(r.folder, False), files)

    def test_dos_nul(self):
        # A hang would run into the time limit (and DOSBox's output into
        # megabytes of help lines); the run takes about a second.
        require_dosbox(self)
        for name, tar, prepare, _, want, code, files, _ in AT_END:
            with self.subTest(case=name):
                r = run_dos(sfx(tar), args="< NUL", prepare=prepare, timeout=30)
                self.assertEqual(transcript(r), want)
                self.assertEqual(r.code, code)
                self.assertEqual(lower_files(r.folder, True), files)

    def test_dos_nul_typed_at_the_console(self):
        require_console(self)
        for name, tar, prepare, _, want, code, files, _ in AT_END:
            with self.subTest(case=name):
                console = Console(sfx(tar), prepare=prepare, args="< NUL", timeout=30)
                try:
                    got, screen = console.finish()
                finally:
                    console.close()
                text = "\n".join(screen)
                self.assertEqual(got, code, text)
                # The answer taken stands in the default letter's place.
                prompt = "[YNASRQ] S" if tar is FG else "(Y/N/A/Q) A"
                self.assertEqual(text.count(prompt), 1, text)
                self.assertEqual(lower_files(console.out, True), files)


if __name__ == "__main__":
    main()
