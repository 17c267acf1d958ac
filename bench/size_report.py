"""Size of the DOS program by subsystem, from the linker map of the ELF the
image is cut from, and the memory the program asks DOS for.

usage: python3 bench/size_report.py [BUILD_DIR]"""

import os
import re
import struct
import sys

build = sys.argv[1] if len(sys.argv) > 1 else "build"
exe = os.path.join(build, "volpar.exe")
map_path = os.path.join(build, "volpar.map")

with open(map_path) as f:
    text = f.read()
text = text[text.index("Linker script and memory map"):]

# An input section line: " .text.name  0xADDR  0xSIZE  path.o", the name
# possibly on a line of its own.
entry = re.compile(r"^ (\.[\w.$]+)?\s*\n?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+\.o)$", re.M)
kinds = {"text": "code", "rodata": "constants", "data": "data", "bss": "bss"}
table = {}
for m in entry.finditer(text):
    name, size, obj = m.group(1) or "", int(m.group(3), 16), m.group(4)
    kind = next((v for k, v in kinds.items() if name.startswith("." + k)), None)
    if kind is None or size == 0:
        continue
    parts = obj.replace("\\", "/").split("/src/")
    sub = parts[1].split("/")[0] if len(parts) > 1 else "other"
    if sub == "platform" and "/dos/" in obj:
        sub = "platform (DOS backend)"
    table.setdefault(sub, {}).setdefault(kind, 0)
    table[sub][kind] += size

with open(exe, "rb") as f:
    image = f.read()
last, pages = struct.unpack_from("<HH", image, 2)
header_paras, min_alloc, max_alloc = struct.unpack_from("<HHH", image, 8)
load = len(image) - header_paras * 16

cols = ["code", "constants", "data", "bss"]
print("%-24s %8s %10s %6s %7s %7s" % ("subsystem", "code", "constants", "data", "in file", "bss"))
total = {c: 0 for c in cols}
for sub in sorted(table):
    row = table[sub]
    for c in cols:
        total[c] += row.get(c, 0)
    print("%-24s %8d %10d %6d %7d %7d" % (sub, row.get("code", 0), row.get("constants", 0),
                                           row.get("data", 0),
                                           row.get("code", 0) + row.get("constants", 0) + row.get("data", 0),
                                           row.get("bss", 0)))
print("%-24s %8d %10d %6d %7d %7d" % ("total", total["code"], total["constants"], total["data"],
                                       total["code"] + total["constants"] + total["data"], total["bss"]))
print()
print("volpar.exe: %d bytes (MZ header 32, image %d)" % (len(image), load))
memory = 0x100 + ((load + 15) // 16 + min_alloc) * 16
import subprocess
symbols = {}
for line in subprocess.run(["nm", os.path.join(build, "volpar.elf")], capture_output=True,
                           text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3:
        symbols[parts[2]] = int(parts[0], 16)
print("segment: PSP 256, image %d, bss %d, heap %d, stack %d (of 64 KB)"
      % (symbols["__image_end"] - 0x100, symbols["__bss_end"] - symbols["__bss_start"],
         symbols["__heap_end"] - symbols["__heap_start"], symbols["__stack_top"] - symbols["__heap_end"]))
print("memory asked of DOS: %d bytes (%d paragraphs beyond the image, max = min: %s), PSP included"
      % (memory, min_alloc, min_alloc == max_alloc))
