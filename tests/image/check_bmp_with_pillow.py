#!/usr/bin/python3
"""Opens every NAME.bmp of a folder with Pillow and compares it with
NAME.expected: u16 width, u16 height, 768 bytes of RGB palette, then the
pixels, top row first. Exits 1 and says what differs when any disagrees."""

import pathlib
import struct
import sys

from PIL import Image


def check(bmp_path, expected_path):
    expected = expected_path.read_bytes()
    width, height = struct.unpack_from("<HH", expected, 0)
    palette = list(expected[4:4 + 768])
    pixels = expected[4 + 768:]
    problems = []
    with Image.open(bmp_path) as image:
        image.load()
        if image.format != "BMP":
            problems.append(f"format {image.format}")
        if image.mode != "P":
            problems.append(f"mode {image.mode}, not P")
        if image.size != (width, height):
            problems.append(f"size {image.size}, not {(width, height)}")
        shown = image.getpalette() or []
        shown = shown + [0] * (768 - len(shown))
        for index in range(256):
            got = shown[3 * index:3 * index + 3]
            want = palette[3 * index:3 * index + 3]
            if got != want:
                problems.append(f"palette entry {index} is {got}, not {want}")
                break
        got_pixels = image.tobytes()
        if got_pixels != pixels:
            first = next((i for i, (a, b) in enumerate(zip(got_pixels, pixels)) if a != b),
                         min(len(got_pixels), len(pixels)))
            problems.append(f"pixels differ from pixel {first} (of {len(pixels)}, read {len(got_pixels)})")
    return problems


def main():
    folder = pathlib.Path(sys.argv[1])
    expectations = sorted(folder.glob("*.expected"))
    if not expectations:
        print(f"nothing to check in {folder}")
        return 1
    status = 0
    for expected_path in expectations:
        bmp_path = expected_path.with_suffix(".bmp")
        try:
            problems = check(bmp_path, expected_path)
        except Exception as error:  # anything Pillow cannot open counts as a disagreement
            problems = [f"{type(error).__name__}: {error}"]
        for problem in problems:
            print(f"{bmp_path.name}: {problem}")
        if problems:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
