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


# The probabilities' contexts, as in tools/volpar-shrink/shrink.cpp.
RUN, REPEAT_LENGTH, OFFSET_HIGH, NEW_LENGTH = 0, 32, 64, 96
FLAG_AFTER_LITERALS, FLAG_AFTER_MATCH, LITERAL_TREE, OFFSET_LOW_TREE = 128, 129, 130, 386
CONTEXTS = 642


def count(packed):
    """Instructions from the first one to the jump into the image."""
    n = 10                              # processor check
    n += 5 + MOVED_BYTES // 2           # mover, rep movsw once per word
    n += 4 + CONTEXTS + 4               # set-up, rep stosl once per probability
    state = {"in": 0, "range": 1, "code": 0, "n": n}
    probs = [0x8000] * CONTEXTS
    out = bytearray()

    def get_bit(context):
        state["n"] += 1                 # call
        while state["range"] < 1 << 24:
            state["n"] += 7             # cmp, jae, shl, shl, lodsb, mov, jmp
            state["range"] = state["range"] << 8 & 0xFFFFFFFF
            state["code"] = (state["code"] << 8 | packed[state["in"]]) & 0xFFFFFFFF
            state["in"] += 1
        state["n"] += 7                 # cmp, jae, mov, shr, imul, cmp, jae
        p = probs[context]
        bound = (state["range"] >> 16) * p
        if state["code"] < bound:
            state["n"] += 5             # mov, xor, sub, shr, add, ret less the jae
            state["range"] = bound
            probs[context] = p + ((0x10000 - p) >> 5)
            return 0
        state["n"] += 7                 # sub, sub, mov, shr, sub, stc, ret
        state["code"] -= bound
        state["range"] -= bound
        probs[context] = p - (p >> 5)
        return 1

    def get_number(kind):
        state["n"] += 3                 # mov bx, call, mov
        v, k = 1, 0
        while True:
            bit = get_bit(kind + 2 * k)
            state["n"] += 1             # jc
            if bit:
                state["n"] += 1         # ret
                return v
            state["n"] += 1             # add
            v = v << 1 | get_bit(kind + 2 * k + 1)
            state["n"] += 3             # adc, add, jmp
            k += 1

    def get_byte(tree):
        state["n"] += 4                 # mov bx, call, push, mov
        node = 1
        while node < 256:
            state["n"] += 4             # push, mov, shl, add
            node = node * 2 + get_bit(tree + node)
            state["n"] += 4             # pop, adc, test, jz
        state["n"] += 3                 # xchg, pop, ret
        return node & 0xFF

    def flag(context):
        state["n"] += 2                 # mov bx, jc or jnc
        return get_bit(context)

    def copy(length, offset):
        state["n"] += 4 + max(length, 1)
        for _ in range(length):
            out.append(out[-offset])

    offset, done = 0, False
    while not done:
        run = get_number(RUN)
        for _ in range(run):
            out.append(get_byte(LITERAL_TREE))
            state["n"] += 2             # stosb, loop
        new = flag(FLAG_AFTER_LITERALS)
        while True:
            if not new:
                copy(get_number(REPEAT_LENGTH), offset)
            else:
                high = get_number(OFFSET_HIGH) - 1
                state["n"] += 1         # dec
                o = (high & 0xFF) << 8 | get_byte(OFFSET_LOW_TREE)
                state["n"] += 3         # mov, mov, jcxz
                if o == 0:
                    done = True
                    break
                offset = o
                state["n"] += 1         # mov
                length = get_number(NEW_LENGTH)
                state["n"] += 2         # inc, jmp
                copy(length + 1, offset)
            more = flag(FLAG_AFTER_MATCH)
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
