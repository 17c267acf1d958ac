#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer above its own.

The layers, lowest first: platform, common, then container, inflate and tar
side by side (none includes another), then driver. A file may include
headers of its own folder and of lower layers only.
"""
import os
import re
import sys

RANK = {"platform": 0, "common": 1, "container": 2, "inflate": 2, "tar": 2, "driver": 3}


def layer_of(path, src):
    top = os.path.relpath(path, src).split(os.sep)[0]
    return top if top in RANK else None


def check(src):
    faults = []
    for folder, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            own = layer_of(path, src)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                    if not m:
                        continue
                    target = os.path.normpath(os.path.join(folder, m.group(1)))
                    other = layer_of(target, src)
                    if other is None or other == own:
                        continue
                    if own is None or RANK[other] >= RANK[own]:
                        faults.append("%s:%d: %s includes %s (%s layer)"
                                      % (os.path.relpath(path, src), number, own, m.group(1), other))
    return faults


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = check(os.path.abspath(src))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
