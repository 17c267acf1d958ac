"""The DOS program's stack: its deepest call chain, from the compiler's call
graph with stack use (-fcallgraph-info=su), must fit the stack that the
linker script sets aside, using at most half of it: the rest is room for
DOS, resident programs and interrupt frames. A stack overflow in real mode is
silent: it overwrites what lies below it.

The program is optimised at link time: the graph is the one the link wrote
beside volpar.elf (NAME.ltransN.ltrans.ci), of the code that ships; the
compile-time graphs of each file describe functions since inlined or
changed. Every function of the linked ELF must be a node of it, and every
call through a pointer is followed to the functions it reaches."""

import glob
import os
import re
import subprocess
import unittest

from volpar_harness import BUILD, HOST_ONLY, SOURCE, main

RETURN_ADDRESS = 4        # calll pushes 32 bits
INTERRUPT_ROOM = 512      # hardware interrupts, DOS and the Ctrl-Break path on top


# Calls through a pointer appear in the graph as calls of "__indirect_call":
# the functions each caller reaches that way (by their names in the source).
# The disk-error dialogue runs inside the disk call that failed; the
# Ctrl-Break handler is a root of its own, within INTERRUPT_ROOM.
POINTER_CALLS = {
    "retry_disk_call": ["ask_disk_error"],
    "start_program": ["print_out", "print_err"],  # the usage text
    "start_break_handler": ["abort_extraction"],
}


def named(node, name):
    """Whether a graph node (a mangled name) is the function name."""
    return node == name or ("%d%s" % (len(name), name)) in node


def resolve_pointer_calls(calls):
    nodes = set(calls) | {t for ts in calls.values() for t in ts}
    for caller, callees in calls.items():
        if "__indirect_call" not in callees:
            continue
        known = [key for key in POINTER_CALLS if named(caller, key)]
        assert known, "%s calls through a pointer: add what it reaches to POINTER_CALLS" % caller
        callees.discard("__indirect_call")
        for target in POINTER_CALLS[known[0]]:
            found = [n for n in nodes if named(n, target)]
            assert found, "%s is not in the call graph" % target
            callees.update(found)


def node_name(title):
    # Local functions are named after the link's temporary object file.
    return re.sub(r"^[^:]*\.o:", "", title)


def call_graph():
    usage, calls = {}, {}
    paths = glob.glob(os.path.join(BUILD, "volpar.elf.ltrans*.ltrans.ci"))
    for path in paths:
        with open(path) as f:
            text = f.read()
        for m in re.finditer(r'node: \{ title: "([^"]+)" label: "([^"]*)"', text):
            su = re.search(r"(\d+) bytes", m.group(2))
            name = node_name(m.group(1))
            usage[name] = max(usage.get(name, 0), int(su.group(1)) if su else 0)
        for m in re.finditer(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"', text):
            calls.setdefault(node_name(m.group(1)), set()).add(node_name(m.group(2)))
    resolve_pointer_calls(calls)
    return usage, calls


def linked_functions():
    out = subprocess.run(["readelf", "-sW", os.path.join(BUILD, "volpar.elf")],
                         capture_output=True, text=True, check=True).stdout
    return {f[7] for f in (line.split() for line in out.splitlines())
            if len(f) >= 8 and f[3] == "FUNC"}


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
        self.assertIn("start_program", usage, "no call graph: build the DOS program first")
        missing = linked_functions() - set(usage)
        self.assertEqual(missing, set(), "the call graph is not the linked program's")
        with open(os.path.join(SOURCE, "src", "platform", "dos", "volpar.ld")) as f:
            script = f.read()
        stack = int(re.search(r"STACK_SIZE = (\d+);", script).group(1))
        need, chain = deepest("start_program", usage, calls)
        print("deepest chain: %d bytes of %d\n  %s" % (need, stack, "\n  ".join(chain)))
        self.assertLessEqual(need + INTERRUPT_ROOM, stack, "\n".join(chain))
        # At most half of it: the rest is for DOS's own pushes and for the
        # resident programs and hardware interrupts that run on it.
        self.assertLessEqual(need, stack // 2, "\n".join(chain))


if __name__ == "__main__":
    main()
