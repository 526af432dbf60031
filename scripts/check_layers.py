#!/usr/bin/env python3
"""Holds every #include of the module and the tools against the layer order.

The module's layers include one way only: plugin -> archive -> image -> base,
all of them over platform; image/ makes no platform calls, so it does not
include platform/ either. The host's header plugin/zelpine.h includes
nothing of the module but the result codes. The round trip's library,
roundtrip/, reads archives through archive/ and image/ and makes no call to
the file system: it names no system header but the standard library's
(without <filesystem> and <fstream>), the codec libraries it links and, in
the two files that reach a codec of Windows itself, that codec's headers;
only its folder adapter, roundtrip/folder/, names the system's headers,
and no other part of the library includes the adapter: the rest reaches
files only through the byte source and folder interfaces the front ends
hand in.
The front ends (tools/) are above it all: they include the library, the
host's header, base/ and the tools' own shared parts, never another front
end; those that take archives apart themselves (the packer, the mount and
what they share) also read them through archive/ and image/. Only
platform/, the folder adapter and the tools name the operating system's
headers. The page's engine, web/ (the library compiled to WebAssembly), is
a front end too: it includes the library, base/ and itself, and names no
header but the standard library's (without <filesystem> and <fstream>),
Emscripten's and minizip's (its ZIP writer). base/ includes only itself and the standard library, so that no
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
    "roundtrip": {"roundtrip", "archive", "image", "base"},
    "tools": {"tools", "roundtrip", "base"},
    "web": {"web", "roundtrip", "base"},
}
PUBLIC_HEADER = "plugin/zelpine.h"
PUBLIC_HEADER_MAY_INCLUDE = {"base/result_codes.h"}
TOOLS_MAY_INCLUDE = {PUBLIC_HEADER}
# The tools that read archives through the module's own layers, not its exports.
ARCHIVE_READING_TOOLS = ("tools/pack/", "tools/mount/")
ARCHIVE_READING_TOOLS_MAY_INCLUDE = {"archive", "image"}
# The front ends, none of which includes another.
FRONT_ENDS = ("tools/host/", "tools/pack/", "tools/mount/", "web/")
# The headers of the toolchain the engine is built with, which web/ alone names.
WEB_SYSTEM_HEADERS = ("emscripten/",)
# The library the engine writes its ZIP downloads with (zlib's minizip), whose
# writer is handed its bytes and opens no file of its own.
WEB_LIBRARY_HEADERS = {"zip.h"}

# The round trip's folder adapter, the one part of the library that touches
# real folders and so names the system's headers; no other part of the
# library includes it.
FOLDER_ADAPTER = "roundtrip/folder/"
# The codec libraries the library links, whose headers open no file.
ROUNDTRIP_LIBRARY_HEADERS = {"png.h", "nlohmann/json.hpp", "openssl/evp.h", "sha2.h"}
# The codecs Windows itself provides: PNG through WIC, SHA-256 through CNG.
ROUNDTRIP_SYSTEM_CODECS = {
    "roundtrip/pictures/png_wic.cpp": {"windows.h", "objbase.h", "wincodec.h"},
    "roundtrip/sha256.cpp": {"windows.h", "bcrypt.h"},
}
# Standard headers that reach the file system.
FILE_SYSTEM_HEADERS = {"filesystem", "fstream"}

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
        if layer == "roundtrip" and not including.startswith(FOLDER_ADAPTER):
            if included in FILE_SYSTEM_HEADERS:
                return f"<{included}>: roundtrip/ reaches files only through its folder adapter"
            if included in ROUNDTRIP_LIBRARY_HEADERS or included in ROUNDTRIP_SYSTEM_CODECS.get(including, ()):
                return None
            if not portable:
                return f"<{included}>: roundtrip/ names no system header outside its folder adapter"
            return None
        elif layer == "roundtrip":
            return None
        if layer == "web":
            if included in FILE_SYSTEM_HEADERS:
                return f"<{included}>: web/ reaches the page's files only through the objects it is handed"
            if portable or included.startswith(WEB_SYSTEM_HEADERS) or included in WEB_LIBRARY_HEADERS:
                return None
            return f"<{included}>: web/ names only the standard library's, Emscripten's and minizip's headers"
        if layer not in ("platform", "tools") and not portable:
            return f"<{included}>: only platform/ names the system's headers"
        return None
    if including == PUBLIC_HEADER:
        return None if included in PUBLIC_HEADER_MAY_INCLUDE else \
            f'"{included}": the host\'s header includes only the result codes'
    target = included.split("/", 1)[0]
    if layer == "roundtrip" and included.startswith(FOLDER_ADAPTER) and not including.startswith(FOLDER_ADAPTER):
        return f'"{included}": the library reaches real folders only through the interfaces its front ends hand in'
    if layer == "tools" and included in TOOLS_MAY_INCLUDE:
        return None
    if including.startswith(ARCHIVE_READING_TOOLS) and target in ARCHIVE_READING_TOOLS_MAY_INCLUDE:
        return None
    if target not in ALLOWED[layer]:
        return f'"{included}": {layer}/ may not include {target}/'
    for front_end in FRONT_ENDS:
        if included.startswith(front_end) and not including.startswith(front_end):
            return f'"{included}": a front end includes no other front end'
    return None


def self_test():
    """The check must pass a sound tree and fail once on each planted hole."""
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
        write("tools/pack/p.cpp", '#include "archive/stored_directory.h"\n#include "image/bitmap.h"\n'
                                  '#include "roundtrip/manifest/manifest.h"\n#include "tools/pack/q.h"\n')
        write("roundtrip/manifest/manifest.cpp", '#include <string>\n#include <nlohmann/json.hpp>\n'
                                                 '#include "archive/stored_directory.h"\n#include "image/bitmap.h"\n')
        write("roundtrip/pictures/png_wic.cpp", "#include <windows.h>\n#include <wincodec.h>\n")
        write("roundtrip/folder/real_folder.cpp", "#include <filesystem>\n#include <unistd.h>\n#include <windows.h>\n")
        write("web/module/engine.cpp", '#include <string>\n#include <emscripten/bind.h>\n'
                                       '#include "roundtrip/unpack/unpack.h"\n#include "base/code_pages.h"\n'
                                       '#include "web/module/engine.h"\n')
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
            # a layer below the library reaching up to it
            "archive/library.cpp": '#include "roundtrip/stored_entries.h"\n',
            "image/library.h": '#include "roundtrip/pictures/pictures.h"\n',
            "base/library.h": '#include "roundtrip/text/hex.h"\n',
            # the library reaching up to a front end, or the module's top
            "roundtrip/up.cpp": '#include "tools/pack/output_files.h"\n',
            "roundtrip/folder/up.cpp": '#include "tools/host/output_files.h"\n',
            "roundtrip/exports.cpp": '#include "plugin/zelpine.h"\n',
            "roundtrip/os.cpp": '#include "platform/platform.h"\n',
            # the file system outside the folder adapter
            "roundtrip/files.cpp": "#include <filesystem>\n",
            "roundtrip/streams.h": "#include <fstream>\n",
            "roundtrip/posix.cpp": "#include <unistd.h>\n",
            "roundtrip/pictures/png_libpng.cpp": "#include <windows.h>\n",
            # the file system through the folder adapter's own headers
            "roundtrip/unpack/through.cpp": '#include "roundtrip/folder/real_folder.h"\n',
            # a front end reaching into another
            "tools/mount/other.cpp": '#include "tools/pack/output_files.h"\n',
            "tools/host/other.h": '#include "tools/mount/mount_tree.h"\n',
            # the engine below the library, beside another front end, or at the system
            "web/module/below.cpp": '#include "archive/probe.h"\n',
            "web/module/tool.cpp": '#include "tools/pack/output_files.h"\n',
            "web/module/posix.cpp": "#include <unistd.h>\n",
            "web/module/files.cpp": "#include <filesystem>\n",
            # a tool reaching into the engine
            "tools/host/engine.cpp": '#include "web/module/engine.h"\n',
        }
        # Each planted file fails the check once, and on its own include.
        for path, text in cases.items():
            write(path, text)
            found = violations_in(root)
            if len(found) != 1 or not found[0].startswith(path + ":"):
                print(f"self-test: {path} with {text.strip()} gave {found or 'no violation'}")
                return 1
            print(f"self-test: caught {found[0]}")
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
