#!/usr/bin/env python3
"""Prints the table of letter runs in src/tar/name_map.cpp: for each
character from U+00C0 to U+017F, the ASCII letter that its canonical
decomposition starts with, or "_" for one that has none (such as U+0141 or
U+00DF).

The table is a run-length list, one byte a run: the run's length less one
in the top three bits, its letter in the low five (0 for "_", 1 to 26 for
"a" to "z"). The case is not stored: the mapping takes it from the code
point. Below U+0100 the characters before U+00E0 are upper case and the
rest lower case; from U+0100 on every run of one letter alternates, upper
case first. This script checks that both rules hold for the table it
prints."""

import unicodedata

FIRST, LAST = 0xC0, 0x17F
LONGEST_RUN = 8


def letter(code):
    """The ASCII letter of a character's canonical decomposition, or "_"."""
    decomposed = unicodedata.normalize("NFD", chr(code))
    first = decomposed[0]
    if decomposed == chr(code) or not ("A" <= first <= "Z" or "a" <= first <= "z"):
        return "_"
    return first


def runs():
    """(letter in lower case or "_", first code point, length) of each run."""
    out = []
    for code in range(FIRST, LAST + 1):
        folded = letter(code).lower()
        if out and out[-1][0] == folded and out[-1][2] < LONGEST_RUN:
            out[-1][2] += 1
        else:
            out.append([folded, code, 1])
    return out


def check_case(table):
    for folded, start, length in table:
        if folded == "_":
            continue
        for i in range(length):
            code = start + i
            upper = code < 0xE0 if code < 0x100 else i % 2 == 0
            want = folded.upper() if upper else folded
            if letter(code) != want:
                raise SystemExit("U+%04X: the case rule gives %s, not %s" % (code, want, letter(code)))


def main():
    table = runs()
    check_case(table)
    codes = ["0x%02X" % ((length - 1) << 5 | (0 if folded == "_" else ord(folded) - ord("a") + 1))
             for folded, _, length in table]
    print("// %d runs, made by tools/make_letter_table.py (Unicode %s)" % (len(codes), unicodedata.unidata_version))
    for i in range(0, len(codes), 12):
        print("    " + ", ".join(codes[i:i + 12]) + ",")


if __name__ == "__main__":
    main()
