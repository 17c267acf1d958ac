"""Ctrl-C typed at DOSBox's keyboard. DOSBox never calls INT 23h, so the
run first loads CTRLC.COM (tests/dos/ctrlc.S), a resident imitation of DOS's
BREAK ON check: at each INT 21h call it takes a Ctrl-C waiting in the BIOS
keyboard buffer out, echoes "^C" and issues INT 23h, as DOS does. The
program's handler must then print the two abort lines and exit with 2,
leaving what it extracted before intact."""

import os
import unittest

from dos_console import CTRL_C, Console, require_console
from test_dos_keyboard import OLD, OVERWRITE, files_below
from test_tar_dialogue import FG, OLD_FG, archive, member, sfx
from volpar_harness import BUILD, main, parallel_map

HELPER = os.path.join(BUILD, "ctrlc.com")
ABORT_LINES = ["volpar: error - aborted, file may be corrupt.", "volpar: found 1 errors"]
BIG = os.urandom(600000)


def run_with_break(path, prepare, wait, cycles):
    console = Console(path, prepare=prepare, before=[(HELPER, "CTRLC.COM")], cycles=cycles,
                      timeout=120)
    try:
        wait(console)
        console.type(CTRL_C)
        code, screen = console.finish()
    finally:
        console.close()
    return code, screen, files_below(console.out)


def in_big_file(console):
    # The entry's line with its progress figure past 20 %: the file is well
    # under way.
    console.wait_text(r"(?m)^ Extracting big\.bin +([2-9]\d)%$", "big.bin a fifth written")


def at_prompt(console):
    console.wait_prompt(OVERWRITE)


class Break(unittest.TestCase):
    def test_ctrl_c(self):
        require_console(self)
        big = sfx(archive(member("small.txt", b"small"), member("big.bin", BIG),
                          member("after.txt", b"after")), level=1)
        cases = [
            # A slow machine, so that the file takes seconds.
            ("in the middle of a large file", big, None, in_big_file, "fixed 3000"),
            ("at the overwrite prompt", sfx(FG), OLD_FG, at_prompt, "max"),
        ]
        results = parallel_map(lambda c: run_with_break(c[1], c[2], c[3], c[4]), cases, workers=2)
        for (name, *_), (code, screen, files) in zip(cases, results):
            with self.subTest(case=name):
                text = "\n".join(screen)
                self.assertEqual(code, 2, text)
                last = [l for l in screen if l]
                self.assertEqual(last[-2:], ABORT_LINES, text)
                self.assertIn("^C", text)
                if name == "at the overwrite prompt":
                    self.assertEqual(files, OLD)
                else:
                    self.assertEqual(files["small.txt"], b"small")
                    self.assertNotIn("after.txt", files)
                    self.assertLess(len(files["big.bin"]), len(BIG))
                    self.assertGreater(len(files["big.bin"]), len(BIG) // 5)
                    self.assertEqual(files["big.bin"], BIG[:len(files["big.bin"])])


if __name__ == "__main__":
    main()
