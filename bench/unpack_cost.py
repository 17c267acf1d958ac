"""Start-up cost of the packed DOS program: the instructions its unpacker
executes before the program's own start-up runs.

Counted exactly by following the unpacker's code path (src/platform/dos/
unpack.s) over the packed image in build/volpar.exe, one count per executed
instruction and one per repeat of a string instruction (DOSBox charges a
cycle for each). With --dosbox the figure is checked against DOSBox: the
bare packed stub and the bare linked program each run several times at
cycles=fixed N, and the difference of their median times x N is the
unpacking's cost in emulated instructions.

usage: python3 bench/unpack_cost.py [BUILD_DIR] [--dosbox] [--cycles N] [--runs R]"""

import argparse
import os
import statistics
import struct
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from payloads import mz_file_size  # noqa: E402
from unpacker_layout import read_unpacker_layout  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--dosbox", action="store_true")
parser.add_argument("--cycles", type=int, default=500)
parser.add_argument("--runs", type=int, default=5)
args = parser.parse_args()

def count(packed, moved_dwords):
    """Instructions from the first one to the jump into the image."""
    n = 10                              # processor check
    n += 5 + moved_dwords               # mover, rep movsd once per double word
    n += 3                              # set-up
    state = {"in": 0, "word": 0, "left": 0, "n": n}
    out = bytearray()

    def take_bit(inline=False):
        # get_bit: call, add, jnz, ret; in get_number's loop: add, jnz
        state["n"] += 2 if inline else 4
        if state["left"] == 0:
            # xchg, lodsw, xchg, adc; in line also the call of next_word
            # and its ret
            state["n"] += 6 if inline else 4
            state["word"] = packed[state["in"]] | packed[state["in"] + 1] << 8
            state["left"] = 16
            if state["in"] == 0:        # the first word ends in its marker
                state["word"] >>= 1
                state["left"] = 15
            state["in"] += 2
        state["left"] -= 1
        return state["word"] >> state["left"] & 1

    def get_bit():
        bit = take_bit()
        state["n"] += 1                 # jc or jnc
        return bit

    def get_number():
        state["n"] += 2                 # call, mov
        v = 1
        while True:
            bit = take_bit(inline=True)
            state["n"] += 1             # jc
            if bit:
                state["n"] += 1         # ret
                return v
            v = v << 1 | take_bit(inline=True)
            state["n"] += 2             # adc, jmp

    def byte():
        b = packed[state["in"]]
        state["in"] += 1
        return b

    def copy(length, offset):
        state["n"] += 4 + length        # push, mov, sub, pop; rep movsb once per byte
        for _ in range(length):
            out.append(out[-offset])

    offset, done = 0, False
    while not done:
        run = get_number()
        state["n"] += run               # rep movsb
        for _ in range(run):
            out.append(byte())
        new = get_bit()
        while True:
            if not new:
                copy(get_number(), offset)
            else:
                high = get_number() - 1
                o = (high & 0xFF) << 8 | byte()
                state["n"] += 5         # dec, mov, lodsb, test, jz
                if o == 0:
                    done = True
                    break
                offset = o
                length = get_number() + 1
                state["n"] += 3         # xchg, inc, jmp
                copy(length, offset)
            if not get_bit():
                break
            new = 1
    n = state["n"] + 5                  # unfilter's set-up
    p = 1
    while True:
        # repne scasb: once per byte looked at, up to and with an E8
        at = out.find(0xE8, p)
        n += (len(out) if at < 0 else at + 1) - p + 1   # the repeats, jne
        if at < 0:
            break
        p = at + 1
        n += 2                          # cmpb, jne
        if out[at - 1] == 0x66:
            n += 6                      # lea, sub, sbb, mov, sub, jnz
            p += 4
            if p >= len(out):
                break
    return n + 1, len(out)


build = os.path.abspath(args.build)
with open(os.path.join(build, "volpar.exe"), "rb") as f:
    exe = f.read()
with open(os.path.join(build, "CMakeFiles", "unpacker.bin"), "rb") as f:
    code, layout = read_unpacker_layout(f.read())
assert layout["move_unit"] == 4, "the model counts a mover by double words"
header = struct.unpack_from("<H", exe, 8)[0] * 16
# the mover's count, set by the tool
moved_dwords = struct.unpack_from("<H", exe, header + layout["count_at"] - 0x100)[0]
instructions, image = count(exe[header + len(code):], moved_dwords)
with open(os.path.join(build, "volpar-linked.exe"), "rb") as f:
    linked_exe = f.read()
assert image == mz_file_size(linked_exe) - struct.unpack_from("<H", linked_exe, 8)[0] * 16, "wrong path followed"
print("unpacking: %d instructions for an image of %d bytes (%.1f a byte)"
      % (instructions, image, instructions / image))

if args.dosbox:
    os.environ["VOLPAR_BUILD"] = build
    import volpar_harness as h  # noqa: E402

    def median_time(exe_path):
        times = []
        for _ in range(args.runs):
            start = time.monotonic()
            h.run_dos(exe_path, cycles="fixed %d" % args.cycles, dos="dosbox")
            times.append(time.monotonic() - start)
        return statistics.median(times)

    packed = median_time(os.path.join(build, "volpar.exe"))
    linked = median_time(os.path.join(build, "volpar-linked.exe"))
    print("DOSBox at cycles=fixed %d: packed %.3f s, linked %.3f s: about %d instructions"
          % (args.cycles, packed, linked, (packed - linked) * args.cycles * 1000))
