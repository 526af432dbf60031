#!/usr/bin/env python3
"""Holds every #include of the module and the tools against the layer order.

The module's layers include one way only: plugin -> archive -> image -> base,
all of them over platform; image/ makes no platform calls, so it does not
include platform/ either. The host's header plugin/zelpine.h includes
nothing of the module but the result codes. The tools are hosts: they
include each other, the host's header and base/; those that take archives
apart themselves (the packer, the mount and what they share) also read them
through archive/ and image/. Only platform/ names the operating system's
headers. base/ includes only itself and the standard library, so that no
layer reaches platform/ through it. Every source file is scanned, and so is
every file an include names, the code page tables (.inc) among them.

usage: check_layers.py [ROOT]     exit status 1 and a line per violation
       check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# What each folder's files may include, by the folder of the included file.
ALLOWED = {
    "platform": {"platform", "base"},
    "base": {"base"},
    "image": {"image", "base"},
    "archive": {"archive", "image", "base", "platform"},
    "plugin": {"plugin", "archive", "image", "base", "platform"},
    "tools": {"tools", "base"},
}
PUBLIC_HEADER = "plugin/zelpine.h"
PUBLIC_HEADER_MAY_INCLUDE = {"base/result_codes.h"}
TOOLS_MAY_INCLUDE = {PUBLIC_HEADER}
# The tools that read archives through the module's own layers, not its exports.
ARCHIVE_READING_TOOLS = ("tools/pack/", "tools/mount/", "tools/archive_tree/")
ARCHIVE_READING_TOOLS_MAY_INCLUDE = {"archive", "image"}

# Every file of these is scanned, and so is every file an include names,
# whatever its suffix (the code page tables are .inc files).
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The C headers that the module's portable code may name (the host's header is C).
PORTABLE_C_HEADERS = {"stddef.h", "stdint.h", "uchar.h"}


def violations_in(root):
    found = []
    pending = []
    for layer in ALLOWED:
        for folder, _, files in os.walk(os.path.join(root, layer)):
            pending += [os.path.join(folder, name) for name in sorted(files) if name.endswith(SOURCE_SUFFIXES)]
    scanned = set()
    while pending:
        path = os.path.normpath(pending.pop(0))
        if path in scanned:
            continue
        scanned.add(path)
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        layer = relative.split("/", 1)[0]
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                if layer in ALLOWED:
                    problem = judge(relative, layer, match.group(1), match.group(2))
                    if problem:
                        found.append(f"{relative}:{number}: {problem}")
                if match.group(1) == '"':
                    for candidate in (os.path.join(root, match.group(2)),
                                      os.path.join(os.path.dirname(path), match.group(2))):
                        if os.path.isfile(candidate):
                            pending.append(candidate)
                            break
    return found


def judge(including, layer, kind, included):
    if kind == "<":
        portable = "/" not in included and (not included.endswith(".h") or included in PORTABLE_C_HEADERS)
        if layer not in ("platform", "tools") and not portable:
            return f"<{included}>: only platform/ names the system's headers"
        return None
    if including == PUBLIC_HEADER:
        return None if included in PUBLIC_HEADER_MAY_INCLUDE else \
            f'"{included}": the host\'s header includes only the result codes'
    target = included.split("/", 1)[0]
    if layer == "tools" and included in TOOLS_MAY_INCLUDE:
        return None
    if including.startswith(ARCHIVE_READING_TOOLS) and target in ARCHIVE_READING_TOOLS_MAY_INCLUDE:
        return None
    if target not in ALLOWED[layer]:
        return f'"{included}": {layer}/ may not include {target}/'
    return None


def self_test():
    """The check must catch an upward include and pass a sound tree."""
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        write("base/a.h", "#include <cstdint>\n#include <optional>\n")
        write("base/a.cpp", '#include "base/a.h"\n#include "base/table.inc"\n')
        write("base/table.inc", "{1, 2},\n")
        write("image/b.cpp", '#include "base/a.h"\n')
        write("plugin/zelpine.h", '#include "base/result_codes.h"\n')
        write("tools/t.cpp", '#include "plugin/zelpine.h"\n')
        write("tools/pack/p.cpp", '#include "archive/stored_directory.h"\n#include "image/bitmap.h"\n')
        if violations_in(root):
            print("self-test: a sound tree was refused", violations_in(root))
            return 1
        cases = {
            "image/up.cpp": '#include "archive/x.h"\n',
            "archive/up.cpp": '#include "plugin/zelpine.h"\n',
            "image/os.cpp": '#include "platform/platform.h"\n',
            "base/tools.h": '#include "tools/authoring/x.h"\n',
            # base/ reaching platform/, which image/ would then reach through it
            "base/os.h": '#include "platform/platform.h"\n',
            # an include inside a table of the kind only ever included
            "image/table.inc": '#include "platform/platform.h"\n',
            "archive/win.cpp": "#include <windows.h>\n",
            "tools/inside.cpp": '#include "archive/probe.h"\n',
            "tools/host/inside.cpp": '#include "image/bitmap.h"\n',
            "tools/pack/below.cpp": '#include "platform/platform.h"\n',
        }
        for path, text in cases.items():
            write(path, text)
            if not any(v.startswith(path + ":") for v in violations_in(root)):
                print(f"self-test: {path} with {text.strip()} was not caught")
                return 1
            os.remove(os.path.join(root, path))
        # A file of any suffix is scanned once something includes it.
        write("image/rows.tbl", '#include "archive/x.h"\n')
        write("image/rows.cpp", '#include "image/rows.tbl"\n')
        if not any(v.startswith("image/rows.tbl:") for v in violations_in(root)):
            print("self-test: image/rows.tbl, included by image/rows.cpp, was not scanned")
            return 1
    print("self-test: every planted violation was caught")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = violations_in(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layer order")
        return 1
    print("every include runs with the layer order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
