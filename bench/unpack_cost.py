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

parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--dosbox", action="store_true")
parser.add_argument("--cycles", type=int, default=500)
parser.add_argument("--runs", type=int, default=5)
args = parser.parse_args()

MOVED_BYTES = 0x3000


def count(packed):
    """Instructions from the first one to the jump into the image."""
    n = 10                              # processor check
    n += 5 + MOVED_BYTES // 2           # mover, rep movsw once per word
    n += 3
    state = {"in": 0, "bits": 0x80, "n": n}
    out = bytearray()

    def get_bit():
        state["n"] += 4                 # call, add, jnz, ret
        carry = state["bits"] >> 7
        state["bits"] = (state["bits"] << 1) & 0xFF
        if state["bits"] == 0:
            state["n"] += 2             # lodsb, adc
            b = packed[state["in"]]
            state["in"] += 1
            state["bits"] = (b << 1 | carry) & 0xFF
            carry = b >> 7
        return carry

    def get_number():
        state["n"] += 2                 # call, mov
        v = 1
        while True:
            bit = get_bit()
            state["n"] += 1             # jc
            if bit:
                state["n"] += 1         # ret
                return v
            v = v << 1 | get_bit()
            state["n"] += 2             # adc, jmp

    def copy(length, offset):
        state["n"] += 5 + max(length, 1)
        for _ in range(length):
            out.append(out[-offset])

    offset, done = 0, False
    while not done:
        run = get_number()
        state["n"] += max(run, 1)
        out += packed[state["in"]:state["in"] + run]
        state["in"] += run
        new = get_bit()
        state["n"] += 1                 # jc
        while True:
            if not new:
                copy(get_number(), offset)
            else:
                high = get_number() - 1
                state["n"] += 5         # dec, mov, mov, inc, jcxz
                o = (high & 0xFF) << 8 | packed[state["in"]]
                state["in"] += 1
                if o == 0:
                    done = True
                    break
                offset = o
                state["n"] += 1         # mov
                length = get_number()
                state["n"] += 2         # inc, jmp
                copy(length + 1, offset)
            more = get_bit()
            state["n"] += 1             # jnc
            if not more:
                break
            new = 1
    n = state["n"] + 1
    p = 0
    while p < len(out):
        if out[p] == 0x66 and p + 1 < len(out) and out[p + 1] == 0xE8:
            n += 9                      # lodsw, dec, cmp, jne, add, sub, sbb, cmp, jb
            p += 6
        else:
            n += 6                      # lodsw, dec, cmp, jne, cmp, jb
            p += 1
    return n + 1, len(out)


build = os.path.abspath(args.build)
with open(os.path.join(build, "volpar.exe"), "rb") as f:
    exe = f.read()
with open(os.path.join(build, "CMakeFiles", "unpacker.bin"), "rb") as f:
    stub = len(f.read()) - 6
header = struct.unpack_from("<H", exe, 8)[0] * 16
instructions, image = count(exe[header + stub:])
with open(os.path.join(build, "volpar-linked.exe"), "rb") as f:
    linked_exe = f.read()
assert image == len(linked_exe) - struct.unpack_from("<H", linked_exe, 8)[0] * 16, "wrong path followed"
print("unpacking: %d instructions for an image of %d bytes (%.1f a byte)"
      % (instructions, image, instructions / image))

if args.dosbox:
    os.environ["VOLPAR_BUILD"] = build
    import volpar_harness as h  # noqa: E402

    def median_time(exe_path):
        times = []
        for _ in range(args.runs):
            start = time.monotonic()
            h.run_dos(exe_path, cycles="fixed %d" % args.cycles)
            times.append(time.monotonic() - start)
        return statistics.median(times)

    packed = median_time(os.path.join(build, "volpar.exe"))
    linked = median_time(os.path.join(build, "volpar-linked.exe"))
    print("DOSBox at cycles=fixed %d: packed %.3f s, linked %.3f s: about %d instructions"
          % (args.cycles, packed, linked, (packed - linked) * args.cycles * 1000))
