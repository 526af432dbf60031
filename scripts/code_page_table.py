#!/usr/bin/env python3
"""The ANSI code page tables, from what Windows itself converts.

The probe (tests/platform/ansi_probe.cpp, built in the win32 configuration)
prints what MultiByteToWideChar(CP_ACP, 0, ...) makes of every byte alone,
every byte followed by every other, runs of three like bytes, counted strings
and bad arguments. From that output this script writes
base/code_page_NNN.inc: what each byte gives alone and, for a code page
with lead bytes, what each lead byte gives with each byte after it. It first
rebuilds the probe's every line from those tables with the emulation's rules
(a lead byte followed by any byte but NUL makes one unit of the two; every
other byte, and a lead byte before the NUL or at the end of the count, one
unit alone; a buffer too small gets the units that fit) and refuses to write
a table from which the probe's output does not follow.

The probe's output is the truth: no other table or codec decides a unit.

usage:
  code_page_table.py write TABLE_DIR --probe EXE [--runner R]
      runs the probe (the locale picks the code page: LC_ALL=ja_JP.UTF-8
      makes Wine's 932) and writes TABLE_DIR/code_page_NNN.inc
  code_page_table.py check TABLE_DIR --probe EXE --code-page N [--runner R]
      runs the probe and fails unless its code page is N and the committed
      table is exactly the one its output gives
  code_page_table.py compare --probe EXE --native-probe EXE --code-page N [--runner R]
      runs the Windows probe and the native one (the emulation) and fails
      unless every line is the same; exit status 77 when the native probe
      is missing
"""
import argparse
import os
import re
import subprocess
import sys
import unicodedata

UNTOUCHED = "-"
UNWRITTEN = 0xFFFF
ERROR_INVALID_PARAMETER = 87
ERROR_INSUFFICIENT_BUFFER = 122
# The string of the probe's bad-argument calls.
AB = b"ab\0"


def run_probe(runner, probe, *arguments):
    command = ([runner] if runner else []) + [probe] + list(arguments)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed with status {result.returncode}:\n"
                 f"{result.stderr.decode(errors='replace')}")
    # The Windows C library writes CR LF.
    return result.stdout.decode("ascii").replace("\r\n", "\n").splitlines()


def wine_version(runner):
    if not runner:
        return "an unknown system"
    result = subprocess.run([runner, "--version"], stdout=subprocess.PIPE, check=False)
    return result.stdout.decode(errors="replace").strip() or "an unknown Wine"


# ---- reading the probe's output -------------------------------------------

CASE = re.compile(r"^(-?\d+) ([0-9a-f]*): size (\S+); query (\S+)(?:; exact ([^;]+); short (.+))?$")


class ProbeOutput:
    def __init__(self, lines):
        self.lines = lines
        match = re.fullmatch(r"code page (\d+)", lines[0])
        if not match or not lines[1].startswith("lead bytes"):
            sys.exit("the probe's output does not begin with its code page and lead bytes")
        self.code_page = int(match.group(1))
        self.lead_bytes = [int(b, 16) for b in lines[1].split()[2:]]
        # The units of each NUL-terminated and counted case's exact conversion.
        self.exact = {}
        for line in lines[2:]:
            match = CASE.match(line)
            if match and match.group(5):
                units = [int(u, 16) for u in match.group(5).split()[1:]]
                self.exact[(int(match.group(1)), bytes.fromhex(match.group(2)))] = units

    def units(self, count, data):
        key = (count, bytes(data))
        if key not in self.exact:
            sys.exit(f"the probe's output has no case {count} {bytes(data).hex()}")
        return self.exact[key]


# ---- the tables, and the rules that make the probe's output from them -------

class Tables:
    """alone[b]: the unit of byte b alone. pairs[lead][trail]: the unit of a
    lead byte and the byte after it (not NUL)."""

    def __init__(self, code_page, lead_bytes, alone, pairs):
        self.code_page = code_page
        self.lead_bytes = lead_bytes
        self.alone = alone
        self.pairs = pairs

    def convert(self, data):
        units = []
        i = 0
        while i < len(data):
            byte = data[i]
            if byte in self.pairs and i + 1 < len(data) and data[i + 1] != 0:
                units.append(self.pairs[byte][data[i + 1]])
                i += 2
            else:
                units.append(self.alone[byte])
                i += 1
        return units

    # One call as the probe makes it: result/error and the buffer after it.
    def call(self, source, count, capacity, buffer=True):
        written = [UNWRITTEN] * max(capacity, 0)
        if source is None or count == 0 or (not buffer and capacity != 0) or capacity < 0:
            result, error = 0, ERROR_INVALID_PARAMETER
        else:
            data = source[:source.index(0) + 1] if count < 0 else source[:count]
            units = self.convert(data)
            if capacity == 0:
                result, error = len(units), UNTOUCHED
            elif len(units) > capacity:
                written = units[:capacity]
                result, error = 0, ERROR_INSUFFICIENT_BUFFER
            else:
                written[:len(units)] = units
                result, error = len(units), UNTOUCHED
        text = f"{result}/{error}"
        if buffer:
            text += "".join(f" {unit:04x}" for unit in written)
        return result, text

    def case_line(self, count, data):
        source = bytes(data) + (b"\x40" if count >= 0 else b"") + b"\0"
        size, size_text = self.call(source, count, 0, buffer=False)
        line = f"{count} {bytes(data).hex()}: size {size_text}; query {self.call(source, count, 0)[1]}"
        if size > 0:
            line += f"; exact {self.call(source, count, size)[1]}; short {self.call(source, count, size - 1)[1]}"
        return line

    def probe_lines(self, cases):
        lines = [f"code page {self.code_page}",
                 "lead bytes" + "".join(f" {b:02x}" for b in self.lead_bytes)]
        lines += [self.case_line(count, data) for count, data in cases]
        lines += [
            f"no bytes: {self.call(AB, 0, 4)[1]}",
            f"no source: {self.call(None, -1, 4)[1]}",
            f"no buffer for 4: {self.call(AB, -1, 4, buffer=False)[1]}",
            f"buffer of -1: {self.call(AB, -1, -1)[1]}",
            f"count -2: {self.call(AB, -2, 4)[1]}",
        ]
        return lines


def cases_of(lines):
    cases = []
    for line in lines[2:]:
        match = CASE.match(line)
        if match:
            cases.append((int(match.group(1)), bytes.fromhex(match.group(2))))
    return cases


def tables_from(probe):
    alone = [probe.units(1, [0])[0]] + [probe.units(-1, [b])[0] for b in range(1, 256)]
    pairs = {lead: [None] + [probe.units(-1, [lead, trail])[0] for trail in range(1, 256)]
             for lead in probe.lead_bytes}
    return Tables(probe.code_page, probe.lead_bytes, alone, pairs)


def check_rules(tables, probe):
    expected = tables.probe_lines(cases_of(probe.lines))
    if len(expected) != len(probe.lines):
        sys.exit(f"the probe printed {len(probe.lines)} lines, the tables' rules give {len(expected)}")
    for number, (seen, made) in enumerate(zip(probe.lines, expected), 1):
        if seen != made:
            sys.exit(f"line {number}: the probe saw\n  {seen}\nthe tables' rules give\n  {made}")


# ---- writing the table ----------------------------------------------------

def literal(units):
    """A u"" literal: characters as they are where they are plain to see,
    \\u escapes for controls, spaces, marks, private and unassigned ones."""
    text = ""
    for unit in units:
        if 0xD800 <= unit <= 0xDFFF:
            sys.exit(f"a lone surrogate {unit:04x} cannot be written in a literal")
        character = chr(unit)
        if unit < 0x80:
            plain = 0x20 < unit < 0x7F and character not in '"\\'
        else:
            plain = unicodedata.category(character)[0] not in "CZM"
        text += character if plain else f"\\u{unit:04X}"
    return f'u"{text}"'


def character_literal(unit):
    return "u'" + literal([unit])[2:-1] + "'"


def lines_of_16(units, first):
    """Sixteen units a line, each line headed by the byte of its first unit."""
    lines = []
    start = 0
    while start < len(units):
        step = 16 - (first + start) % 16
        lines.append(f"/* {first + start:02X} */ {literal(units[start:start + step])}")
        start += step
    return lines


def table_text(tables, version):
    cp = tables.code_page
    out = [
        f"// Code page {cp} as MultiByteToWideChar(CP_ACP, 0, ...) converts it, made by",
        "// scripts/code_page_table.py from what tests/platform/ansi_probe.cpp printed",
        "// under this system:",
        f"//     {version}",
        "// Not to be edited: the script writes it again, and the win32 build's tests",
        "// check it against the conversion of the Wine they run under.",
        "",
    ]
    if tables.lead_bytes:
        out += ["// The unit of each byte alone; a lead byte's before the NUL or at the end",
                "// of a counted string."]
    else:
        out += ["// The unit of each byte."]
    out += [
        f"constexpr char16_t kCodePage{cp}Bytes[257] =",
    ]
    out += ["    " + line for line in lines_of_16(tables.alone, 0)]
    out[-1] += ";"
    if tables.lead_bytes:
        trails = range(1, 256)
        row_units = [u for lead in tables.lead_bytes for u in tables.pairs[lead][1:]]
        other = max(set(row_units), key=row_units.count)
        listed = [t for t in trails if any(tables.pairs[lead][t] != other for lead in tables.lead_bytes)]
        first, last = min(listed), max(listed)
        for lead in tables.lead_bytes:
            for trail in trails:
                if not first <= trail <= last and tables.pairs[lead][trail] != other:
                    sys.exit(f"pair {lead:02x} {trail:02x} lies outside the rows")
        out += [
            "",
            f"// The lead bytes, in the order of the rows of kCodePage{cp}Pairs.",
            f"constexpr unsigned char kCodePage{cp}LeadBytes[{len(tables.lead_bytes)}] = {{",
        ]
        for start in range(0, len(tables.lead_bytes), 16):
            out.append("    " + " ".join(f"0x{b:02X}," for b in tables.lead_bytes[start:start + 16]))
        out += [
            "};",
            "",
            "// A lead byte and any byte after it but NUL make one unit: for the bytes",
            f"// 0x{first:02X}-0x{last:02X} it is in the lead byte's row, for every other byte",
            f"// kCodePage{cp}OtherPair.",
            f"constexpr unsigned kCodePage{cp}FirstTrail = 0x{first:02X};",
            f"constexpr unsigned kCodePage{cp}LastTrail = 0x{last:02X};",
            f"constexpr char16_t kCodePage{cp}OtherPair = {character_literal(other)};",
            f"constexpr char16_t kCodePage{cp}Pairs[{len(tables.lead_bytes)}][{last - first + 2}] = {{",
        ]
        for lead in tables.lead_bytes:
            out.append(f"    // 0x{lead:02X}")
            out += ["    " + line for line in lines_of_16(tables.pairs[lead][first:last + 1], first)]
            out[-1] += ","
        out.append("};")
    return "\n".join(out) + "\n"


def table_path(directory, code_page):
    return os.path.join(directory, f"code_page_{code_page}.inc")


def recorded_version(path):
    with open(path, encoding="utf-8") as table:
        text = table.read()
    match = re.search(r"^// under this system:\n//     (.*)$", text, re.MULTILINE)
    return text, match.group(1) if match else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["write", "check", "compare"])
    parser.add_argument("table_dir", nargs="?")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--native-probe")
    parser.add_argument("--runner")
    parser.add_argument("--code-page", type=int)
    arguments = parser.parse_args()

    if arguments.action == "compare":
        if not arguments.native_probe or not os.path.exists(arguments.native_probe):
            print(f"no native probe at {arguments.native_probe}: skipped")
            return 77
        windows = run_probe(arguments.runner, arguments.probe)
        if windows[0] != f"code page {arguments.code_page}":
            sys.exit(f"the system's code page is not {arguments.code_page}: {windows[0]}")
        native = run_probe(None, arguments.native_probe, str(arguments.code_page))
        for number, (seen, emulated) in enumerate(zip(windows, native), 1):
            if seen != emulated:
                sys.exit(f"line {number}: {wine_version(arguments.runner)} gives\n  {seen}\n"
                         f"the emulation gives\n  {emulated}")
        if len(windows) != len(native):
            sys.exit(f"{len(windows)} lines under Wine, {len(native)} from the emulation")
        print(f"code page {arguments.code_page}: the emulation converts all {len(windows) - 2} cases "
              f"as {wine_version(arguments.runner)} does")
        return 0

    probe = ProbeOutput(run_probe(arguments.runner, arguments.probe))
    tables = tables_from(probe)
    check_rules(tables, probe)
    path = table_path(arguments.table_dir, probe.code_page)
    if arguments.action == "write":
        with open(path, "w", encoding="utf-8", newline="\n") as table:
            table.write(table_text(tables, wine_version(arguments.runner)))
        print(f"wrote {path}")
        return 0

    if probe.code_page != arguments.code_page:
        sys.exit(f"the system's code page is {probe.code_page}, not {arguments.code_page}")
    if not os.path.exists(path):
        sys.exit(f"no committed table {path}")
    committed, version = recorded_version(path)
    made = table_text(tables, version or "")
    if made != committed:
        for number, (old, new) in enumerate(zip(committed.splitlines(), made.splitlines()), 1):
            if old != new:
                sys.exit(f"{path}:{number} differs from what {wine_version(arguments.runner)} converts:\n"
                         f"  committed: {old}\n  now:       {new}")
        sys.exit(f"{path} differs in length from what {wine_version(arguments.runner)} converts")
    print(f"{path}: as {wine_version(arguments.runner)} converts code page {probe.code_page}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
