#!/usr/bin/env python3
"""The host's letter-case table for file names in the wide form.

Windows compares file names without regard to case by upper-casing each
UTF-16 unit alone, so two entries whose names differ only in case would land
in one file. zelpine-host tells them apart by the simple upper-case mapping
of each unit in the 16-bit range, taken from this Python's Unicode data: a
unit whose full upper-case form is one character maps to it, one whose full
form is longer (U+1FB3 and the like) to its title-case form where that is
one character, every other unit to itself. The win32 and win64 tool tests
check that every pair the system's own table folds together maps to one
unit here (a table that folds more only numbers a few more files).

The table is written as runs: units first, first + step, ... up to last map
to unit + delta.

usage: upcase_table.py write OUT.inc
       upcase_table.py check OUT.inc     fails unless OUT.inc is what write gives
"""
import sys
import unicodedata


def simple_upper(unit):
    character = chr(unit)
    for form in (character.upper(), character.title()):
        if len(form) == 1 and ord(form) < 0x10000:
            return ord(form)
    return unit


def mappings():
    return [(unit, simple_upper(unit)) for unit in range(0x10000)
            if not 0xD800 <= unit <= 0xDFFF and simple_upper(unit) != unit]


def runs(pairs):
    """Greedy runs of equal step and delta, in the order of the units."""
    found = []
    i = 0
    while i < len(pairs):
        first, upper = pairs[i]
        delta = upper - first
        last, step = first, 0
        j = i + 1
        if j < len(pairs) and pairs[j][1] - pairs[j][0] == delta:
            step = pairs[j][0] - first
            last = pairs[j][0]
            j += 1
            while j < len(pairs) and pairs[j][0] == last + step and pairs[j][1] - pairs[j][0] == delta:
                last = pairs[j][0]
                j += 1
        found.append((first, last, step or 1, delta))
        i = j if step else i + 1
    return found


def table_text():
    lines = [
        "// The simple upper-case mapping of each UTF-16 unit that has one, made by",
        "// scripts/upcase_table.py from the Unicode data of Python's unicodedata",
        "// (Unicode %s). Not to be edited: the script writes it again." % unicodedata.unidata_version,
        "",
        "// Units first, first + step, ... up to last map to unit + delta.",
        "struct UpcaseRun {",
        "    char16_t first;",
        "    char16_t last;",
        "    uint16_t step;",
        "    int32_t delta;",
        "};",
        "",
        "constexpr UpcaseRun kUpcaseRuns[] = {",
    ]
    for first, last, step, delta in runs(mappings()):
        lines.append("    {0x%04X, 0x%04X, %d, %d}," % (first, last, step, delta))
    lines.append("};")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("write", "check"):
        sys.exit(__doc__)
    text = table_text()
    if sys.argv[1] == "write":
        with open(sys.argv[2], "w", encoding="ascii", newline="\n") as out:
            out.write(text)
        return 0
    with open(sys.argv[2], encoding="ascii") as committed:
        if committed.read() != text:
            print("%s is not the table this Python's Unicode data gives" % sys.argv[2])
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
