"""Searches the order of the DOS program's functions (or its texts and
tables) that packs smallest, for the lists that src/platform/dos/volpar.ld
includes (function_order.ld, data_order.ld).

The program is linked once more with -save-temps, which leaves the link-time
optimiser's one object; that object is then relinked with the linker script
including a candidate list in place of the one in the source tree (the
search starts from that list), and packed by
build/tools/volpar-shrink. Each round tries four moves of one section (to
another place, or swapped with another) in parallel and keeps the best when
the packed file is no larger. The order found is written to standard output,
one section a line, and with --write into the list itself.

usage: python3 bench/order_search.py [BUILD_DIR] [--rodata] [--rounds N] [--seed S] [--write]"""

import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
parser = argparse.ArgumentParser()
parser.add_argument("build", nargs="?", default=os.path.join(here, "..", "build"))
parser.add_argument("--rodata", action="store_true", help="order texts and tables instead of functions")
parser.add_argument("--rounds", type=int, default=200)
parser.add_argument("--seed", type=int, default=1)
parser.add_argument("--write", action="store_true", help="write the order found into the list")
args = parser.parse_args()
build = os.path.abspath(args.build)
scripts = os.path.abspath(os.path.join(here, "..", "src", "platform", "dos"))
script = os.path.join(scripts, "volpar.ld")
list_name = "data_order.ld" if args.rodata else "function_order.ld"
work = tempfile.mkdtemp(prefix="volpar-order-")


def run(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


# The link command of build/volpar.elf, again with the optimiser's object kept.
commands = run("ninja", "-C", build, "-t", "commands", "volpar_elf")
link = [c for c in commands.splitlines() if " -o " + os.path.join(build, "volpar.elf") in c][-1]
link = link.replace("cd " + build + " && ", "").split(" && ")[0]
link = link.replace("-o " + os.path.join(build, "volpar.elf"), "-o " + os.path.join(work, "v.elf"))
link = re.sub(r"-Wl,-Map=\S+", "", link) + " -save-temps"
subprocess.run(link, shell=True, check=True, cwd=work)
obj = os.path.join(work, "v.elf.ltrans0.ltrans.o")

kind = r"\.rodata" if args.rodata else r"\.text\."
sections = [line.split()[1] for line in run("objdump", "-h", obj).splitlines()
            if re.match(r"\s+\d+ " + kind, line) and line.split()[1] != ".text.start"]
with open(os.path.join(scripts, list_name)) as f:
    base = f.read()
# The list's own comment, kept when it is written anew.
comment = base[:base.index("*/") + 3] if base.startswith("/*") else ""


def packed_size(order, tag):
    d = os.path.join(work, str(tag))
    os.makedirs(d, exist_ok=True)
    # The candidate list in d, found before the source tree's (ld looks in
    # the directories given with -L in their order).
    with open(os.path.join(d, list_name), "w") as f:
        f.write("".join("*(%s)\n" % s for s in order))
    run("ld", "-m", "elf_i386", "--gc-sections", "--no-warn-rwx-segments", "--build-id=none",
        "-L", d, "-L", scripts, "-T", script, "-o", os.path.join(d, "l.elf"), obj)
    run("objcopy", "-O", "binary", "-j", ".mzheader", "-j", ".image", os.path.join(d, "l.elf"),
        os.path.join(d, "l.exe"))
    out = run(os.path.join(build, "tools", "volpar-shrink", "volpar-shrink"),
              os.path.join(build, "CMakeFiles", "unpacker.bin"), os.path.join(d, "l.exe"),
              os.path.join(d, "l.packed"))
    return int(out.split(": ")[1].split()[0])


# The search starts from the script's own list, the sections it does not
# name after it.
listed = [n for n in re.findall(r"^\s*\*\((\S+)\)$", base, re.M) if n in sections]
random.seed(args.seed)
order = listed + [n for n in sections if n not in listed]
best = packed_size(order, "start")
print("start: %d bytes" % best, file=sys.stderr)
pool = concurrent.futures.ThreadPoolExecutor(4)
for round_ in range(args.rounds):
    candidates = []
    for _ in range(4):
        o = list(order)
        i = random.randrange(len(o))
        s = o.pop(i)
        if random.random() < 0.5:
            o.insert(random.randrange(len(o) + 1), s)
        else:
            j = random.randrange(len(o))
            o.insert(i, s)
            o[i], o[j] = o[j], o[i]
        candidates.append(o)
    sizes = list(pool.map(lambda c: packed_size(c[1], c[0]), enumerate(candidates)))
    k = min(range(4), key=lambda x: sizes[x])
    if sizes[k] <= best:
        if sizes[k] < best:
            print("round %d: %d bytes" % (round_, sizes[k]), file=sys.stderr)
        best, order = sizes[k], candidates[k]
print("found: %d bytes" % best, file=sys.stderr)
print("\n".join(order))
if args.write:
    with open(os.path.join(scripts, list_name), "w") as f:
        f.write(comment + "".join("*(%s)\n" % s for s in order))
