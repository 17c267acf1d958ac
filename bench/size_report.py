"""Size of the DOS program: the unpacked image by subsystem, then the packed
.EXE that ships (MZ header, unpacker, compressed image), and the memory the
program asks DOS for.

The program is optimised at link time, so the linked ELF's input sections
all come from one object. Each function and variable is found by its
symbol: the symbol's size in the ELF, its subsystem from the compiled file
that defines it (gcc-nm reads the link-time objects). Inlined functions
count in their callers; string literals and padding have no symbol and
make up the rest of the image.

usage: python3 bench/size_report.py [BUILD_DIR]"""

import glob
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from unpacker_layout import read_unpacker_layout  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout


def subsystem(path):
    parts = path.replace("\\", "/").split("/src/")
    sub = parts[1].split("/")[0] if len(parts) > 1 else "other"
    return "platform (DOS backend)" if sub == "platform" and "/dos/" in path else sub


def base_name(symbol):
    return symbol.split(".")[0]  # drops .part.0, .isra.0, .lto_priv.0, .constprop.0


owner = {}
for obj in glob.glob(os.path.join(build, "CMakeFiles", "volpar_dos_platform.dir", "**", "*.o"),
                     recursive=True) + \
        glob.glob(os.path.join(build, "CMakeFiles", "volpar_dos_extraction.dir", "**", "*.o"),
                  recursive=True):
    for line in run("gcc-nm", "--defined-only", obj).splitlines():
        fields = line.split()
        if len(fields) == 3:
            owner[base_name(fields[2])] = subsystem(obj)

# Local functions: the link's call graph names the file of each one.
for path in glob.glob(os.path.join(build, "volpar.elf.ltrans*.ltrans.ci")):
    with open(path) as f:
        for m in re.finditer(r'node: \{ title: "(?:[^"]*\.o:)?([^"]+)" label: "[^\\"]*\\n([^:"]+):', f.read()):
            owner.setdefault(base_name(m.group(1)), subsystem(m.group(2)))

# Local variables: the one source file that defines the name.
sources = {p: open(p, encoding="latin-1").read()
           for p in glob.glob(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "**",
                                           "*.cpp"), recursive=True)}


def owner_of(symbol):
    name = base_name(symbol)
    if name in owner:
        return owner[name]
    plain = run("c++filt", name).strip().split("::")[-1]
    files = [p for p, text in sources.items() if re.search(r"\b%s\b" % re.escape(plain), text)]
    return subsystem(os.path.abspath(files[0])) if len(files) == 1 else "other"


elf = os.path.join(build, "volpar.elf")
sections = {}
for m in re.finditer(r"\[\s*(\d+)\]\s+(\S+)", run("readelf", "-SW", elf)):
    sections[m.group(1)] = m.group(2)
table, symbols = {}, {}
for line in run("readelf", "-sW", elf).splitlines():
    f = line.split()
    if len(f) < 8 or not f[0].endswith(":") or f[0] == "Num:":
        continue
    symbols[f[7]] = int(f[1], 16)
    if f[3] not in ("FUNC", "OBJECT") or int(f[2]) == 0:
        continue
    section = sections.get(f[6], "")
    kind = "bss" if section == ".bss" else ("code" if f[3] == "FUNC" else "constants, data")
    sub = owner_of(f[7])
    table.setdefault(sub, {}).setdefault(kind, 0)
    table[sub][kind] += int(f[2])

image = symbols["__image_end"] - 0x100
cols = ["code", "constants, data", "bss"]
total = {c: sum(row.get(c, 0) for row in table.values()) for c in cols}
table["texts, padding (no symbol)"] = {"constants, data": image - total["code"] - total["constants, data"]}
print("%-28s %8s %16s %8s %7s" % ("unpacked image", "code", "constants, data", "in image", "bss"))
for sub in sorted(table):
    row = table[sub]
    print("%-28s %8d %16d %8d %7d" % (sub, row.get("code", 0), row.get("constants, data", 0),
                                      row.get("code", 0) + row.get("constants, data", 0),
                                      row.get("bss", 0)))
print("%-28s %8d %16d %8d %7d" % ("total", total["code"], image - total["code"], image, total["bss"]))

with open(os.path.join(build, "volpar.exe"), "rb") as f:
    exe = f.read()
with open(os.path.join(build, "CMakeFiles", "unpacker.bin"), "rb") as f:
    unpacker = len(read_unpacker_layout(f.read())[0])  # without the table the packing tool drops
last, pages = struct.unpack_from("<HH", exe, 2)
header_paras, min_alloc, max_alloc = struct.unpack_from("<HHH", exe, 8)
load = len(exe) - header_paras * 16
print()
print("volpar.exe: %d bytes packed (MZ header %d, unpacker %d, image %d packed to %d: %.1f %%)"
      % (len(exe), header_paras * 16, unpacker, image, load - unpacker,
         100.0 * (load - unpacker) / image))
bss = symbols["__bss_end"] - symbols["__bss_start"]
stack = symbols["__stack_top"] - symbols["__stack_bottom"]
free = symbols["__stack_bottom"] - symbols["__bss_end"]
print("segment after unpacking: PSP 256, image %d, bss %d, free %d, stack %d (of 64 KB)"
      % (image, bss, free, stack))
memory = 0x100 + ((load + 15) // 16 + min_alloc) * 16
print("memory asked of DOS: %d bytes (%d paragraphs beyond the packed file, max = min: %s), PSP included"
      % (memory, min_alloc, min_alloc == max_alloc))
# The blocks asked for at start outside the segment, in one piece: the
# read-ahead, the CRC-32's and the decoder's tables, then the window. The
# program does not run without them.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "platform", "platform.h")) as f:
    far = int(re.search(r"far_block_size = (0x[0-9a-fA-F]+|[0-9]+)", f.read()).group(1), 0)
window = 32768
print("blocks asked of DOS at start, outside the segment: %d bytes (read-ahead and tables %d, window %d)"
      % (far + window, far, window))
print("conventional memory in all: %d bytes (%.1f KB), the environment's copy aside"
      % (memory + far + window, (memory + far + window) / 1024.0))
print("free in the segment for code and data to come: %d bytes" % free)
