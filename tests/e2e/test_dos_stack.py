"""The DOS program's stack: its deepest call chain, from the compiler's call
graph with stack use (-fcallgraph-info=su), must fit the stack that the
linker script sets aside, with room for interrupt frames. A stack overflow in
real mode is silent: it overwrites the heap below it."""

import glob
import os
import re
import unittest

from volpar_harness import BUILD, HOST_ONLY, SOURCE, main

RETURN_ADDRESS = 4        # calll pushes 32 bits
INTERRUPT_ROOM = 512      # hardware interrupts, DOS and the Ctrl-Break path on top


def call_graph():
    usage, calls = {}, {}
    for path in glob.glob(os.path.join(BUILD, "CMakeFiles", "volpar_dos_*", "**", "*.ci"),
                          recursive=True):
        if "io_floor" in path:
            continue
        with open(path) as f:
            text = f.read()
        for m in re.finditer(r'node: \{ title: "([^"]+)" label: "([^"]*)"', text):
            su = re.search(r"(\d+) bytes", m.group(2))
            usage[m.group(1)] = max(usage.get(m.group(1), 0), int(su.group(1)) if su else 0)
        for m in re.finditer(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', text):
            calls.setdefault(m.group(1), set()).add(m.group(2))
    return usage, calls


def deepest(name, usage, calls, seen=()):
    """(bytes, chain) of the deepest chain from name; recursion is a fault."""
    if name in seen:
        raise AssertionError("recursion through %s" % name)
    best = (0, [])
    for callee in calls.get(name, ()):
        d = deepest(callee, usage, calls, seen + (name,))
        if d[0] > best[0]:
            best = d
    return usage.get(name, 0) + RETURN_ADDRESS + best[0], [name] + best[1]


class Stack(unittest.TestCase):
    def test_deepest_chain_fits(self):
        if HOST_ONLY:
            self.skipTest("no DOS build here")
        usage, calls = call_graph()
        self.assertIn("dos_entry", usage, "no call graph: build the DOS program first")
        with open(os.path.join(SOURCE, "src", "platform", "dos", "volpar.ld")) as f:
            script = f.read()
        stack = int(re.search(r"STACK_SIZE = (\d+);", script).group(1))
        need, chain = deepest("dos_entry", usage, calls)
        print("deepest chain: %d bytes of %d\n  %s" % (need, stack, "\n  ".join(chain)))
        self.assertLessEqual(need + INTERRUPT_ROOM, stack, "\n".join(chain))


if __name__ == "__main__":
    main()
