#!/usr/bin/python3
"""Writes the archives the engine's tests open, and a table of them.

    make_archives.py --bin DIR --out DIR

DIR/archives.json lists each archive's file, the code page of its names and
what it holds; beside them the files the edits put in. The archives are those
the packer's and the host's own tests use (the sample packed by zelpine-pack,
the hand-made layouts, the hostile names), files that are no archive, a
truncated archive, and one of many small entries for the memory figures.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "pack"))
sys.path.insert(0, os.path.join(here, "..", "end_to_end"))
from end_to_end import HOSTILE_ENTRIES, build_archive  # noqa: E402
from pack_roundtrip import field, ipf_entries_of, layouts, raw_archive  # noqa: E402


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--many", type=int, default=100000, help="entries of the long archive")
    options = parser.parse_args()
    out = os.path.abspath(options.out)
    bin_dir = os.path.abspath(options.bin)
    os.makedirs(out, exist_ok=True)
    sample = os.path.join(out, "sample-folder")
    os.makedirs(sample, exist_ok=True)
    run = lambda program, args: subprocess.run([os.path.join(bin_dir, program)] + args, cwd=sample,
                                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("zelpine-sample", ["files"])
    run("zelpine-pack", ["files", "sample.dat"])
    with open(os.path.join(sample, "sample.dat"), "rb") as packed:
        sample_archive = packed.read()
    pictures = ipf_entries_of(sample_archive)

    table = []

    def add(name, data, code_page, holds):
        write(os.path.join(out, name), data)
        table.append({"file": name, "codePage": code_page, "holds": holds})

    add("sample.dat", sample_archive, 932, "the sample packed by zelpine-pack: pictures, texts, data")
    for number, (what, archive) in enumerate(layouts(pictures).items()):
        add("layout%02d.dat" % number, archive, 932 if "shift-jis" in what else 1252, what)
    add("hostile.dat", build_archive(HOSTILE_ENTRIES), 932, "hostile names")
    add("outside.dat", raw_archive([(field(b"here.txt"), 0, 4), (field(b"gone.txt"), 100, 50)], b"here"), 1252,
        "an entry whose bytes lie outside the file")
    add("not-an-archive.dat", b"PK\x03\x04 this is some other kind of file entirely" * 4, 932, "not an archive")
    add("empty.dat", b"", 932, "an empty file")
    add("short.dat", b"\x10\x00", 932, "shorter than its length")
    add("truncated.dat", sample_archive[:len(sample_archive) // 3], 932, "the sample cut short")

    # The long archive: text entries and, every tenth, one picture again.
    count = options.many
    text = b"a line of text, and another one\n" * 50
    directory = []
    names = [b"dir%03d/entry%06d.%s" % (k // 100, k, b"ipf" if k % 10 == 0 else b"txt") for k in range(count)]
    directory_length = sum(12 + len(name) + 1 for name in names)
    offset = 4 + directory_length
    text_at, picture_at = offset, offset + len(text)
    for k, name in enumerate(names):
        position, size = (picture_at, len(pictures[0])) if k % 10 == 0 else (text_at, len(text))
        directory.append(struct.pack("<III", 12 + len(name) + 1, position, size) + name + b"\0")
    add("many.dat", struct.pack("<I", directory_length) + b"".join(directory) + text + pictures[0], 1252,
        "%d entries sharing two stored files" % count)

    # Entries each with stored bytes of their own, in order, a tenth of them
    # pictures: reading the file through is reading each in turn.
    spread, data = [], b""
    for k in range(3000):
        stored = pictures[k % len(pictures)] if k % 10 == 9 else (b"entry %d\n" % k) * 170
        spread.append((field(b"spread/%04d.%s" % (k, b"ipf" if k % 10 == 9 else b"txt")), len(data), len(stored)))
        data += stored
    add("spread.dat", raw_archive(spread, data), 1252, "3000 entries stored one after another")

    # What the edits put in, made from the sample's unpacked pictures: one
    # with a pixel of a colour its palette lacks (refused), one with a pixel
    # of another index of its palette (taken).
    unpacked = os.path.join(out, "sample-unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    run("zelpine-pack", ["unpack", "--codepage", "932", "sample.dat", unpacked])
    with open(os.path.join(unpacked, "zelpine-manifest.json")) as manifest:
        picture = next(entry["file"] for entry in json.load(manifest)["entries"] if entry["written"] == "picture")
    original = Image.open(os.path.join(unpacked, picture))
    palette = original.getpalette()[:768]
    colours = {tuple(palette[i:i + 3]) for i in range(0, 768, 3)}
    missing = next((r, 1, 2) for r in range(256) if (r, 1, 2) not in colours)
    refused = original.convert("RGB")
    refused.putpixel((0, 0), missing)
    refused.save(os.path.join(out, "refused.png"))
    taken = original.copy()
    taken.putpixel((0, 0), next(i for i in range(16, 240) if i != original.getpixel((0, 0))))
    taken.save(os.path.join(out, "taken.png"))
    edits = {"picture": picture, "refused": "refused.png", "taken": "taken.png"}

    with open(os.path.join(out, "archives.json"), "w") as listing:
        json.dump({"archives": table, "edits": edits}, listing, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
