#!/usr/bin/env python3
"""zelpine-pack FOLDER OUT.dat side by side with GNU tar -cf of the same
folder, in one run, whole processes, on tmpfs.

The folder: FILES files of 200 to 3,000 bytes in 50 folders, a tenth of
them 64 x 48 8-bit BMP pictures (which the folder mode encodes as IPF
images); with --large, PICTURES pictures of 1024 x 768 (240 unless given)
and 300 texts instead.
Each round runs both programs once, in alternating order, with the folder in
the page cache; the figures are medians over the rounds, the ratio the
median of each round's ratio. Peak memory (RSS) is the largest of the runs,
as GNU time reports it.

usage: bench/folder_pack_bench.py --bin BUILD/bin [--work DIR] [--files N]
       [--large [--pictures N]] [--rounds N] [--jobs N] [--smoke]
--smoke: a few hundred files, one round, checking only that both programs
succeed and the archive holds every file (for the test suite; no timing).
"""
import argparse
import json
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import timed_with_peak  # noqa: E402


def bmp_file(width, height, rng):
    """An uncompressed bottom-up 8-bit BMP with a full palette; runs of
    colours from 16-239, as drawn pictures have them."""
    stride = (width + 3) & ~3
    pixel_offset = 14 + 40 + 1024
    size = pixel_offset + stride * height
    header = b"BM" + struct.pack("<IHHI", size, 0, 0, pixel_offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, stride * height, 0, 0, 0, 0)
    palette = bytes(rng.randrange(256) if k % 4 != 3 else 0 for k in range(1024))
    rows = bytearray()
    for _ in range(height):
        row = bytearray()
        while len(row) < width:
            row += bytes([rng.randrange(16, 240)]) * rng.randrange(1, 24)
        rows += row[:width] + bytes(stride - width)
    return header + info + palette + bytes(rows)


def text_file(size, rng):
    words = [b"alpha", b"beta", b"gamma", b"delta", b"castle", b"forest", b"river", b"\x82\xa0\x82\xa2"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.randrange(12) == 0 else b" ")
    return bytes(out[:size])


def make_folder(path, files, large, pictures):
    rng = random.Random(25)
    os.makedirs(path)
    if large:
        # Drawing pictures in Python is slow: a few are drawn, the rest are
        # copies with one row of their own, each a different file to pack.
        drawn = [bmp_file(1024, 768, rng) for _ in range(min(pictures, 8))]

        def picture(k):
            copy = bytearray(drawn[k % len(drawn)])
            row = 1078 + 1024 * (k % 768)
            copy[row:row + 1024] = bytes(16 + (k + i) % 224 for i in range(1024))
            return bytes(copy)
        plan = [("pictures/pic%04d.bmp" % k, lambda k=k: picture(k)) for k in range(pictures)]
        plan += [("texts/text%03d.txt" % k, lambda: text_file(rng.randrange(200, 3000), rng)) for k in range(300)]
    else:
        plan = []
        for k in range(files):
            folder = "folder%02d/" % (k % 50)
            if k % 10 == 0:
                plan.append((folder + "pic%06d.bmp" % k, lambda: bmp_file(64, 48, rng)))
            else:
                plan.append((folder + "file%06d.txt" % k, lambda: text_file(rng.randrange(200, 3001), rng)))
    for name, make in plan:
        full = os.path.join(path, name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as out:
            out.write(make())
    return len(plan)


def run(args):
    work = args.work or tempfile.mkdtemp(prefix="zelpine-folder-bench-", dir="/dev/shm")
    os.makedirs(work, exist_ok=True)
    folder = os.path.join(work, "large%d" % args.pictures if args.large else "files%d" % args.files)
    if not os.path.isdir(folder):
        make_folder(folder + ".new", args.files, args.large, args.pictures)
        os.rename(folder + ".new", folder)
    count = sum(len(names) for _, _, names in os.walk(folder))
    size = sum(os.path.getsize(os.path.join(top, name)) for top, _, names in os.walk(folder) for name in names)
    pack = [os.path.join(args.bin, "zelpine-pack")] + (["--jobs", str(args.jobs)] if args.jobs else [])
    pack += [folder, os.path.join(work, "out.dat")]
    tar = ["tar", "-cf", os.path.join(work, "out.tar"), "-C", folder, "."]
    times = {"pack": [], "tar": []}
    peaks = {"pack": 0, "tar": 0}
    ratios = []
    for round_number in range(args.rounds):
        order = [("pack", pack), ("tar", tar)]
        if round_number % 2:
            order.reverse()
        got = {}
        for name, command in order:
            seconds, peak = timed_with_peak(command, work)
            got[name] = seconds
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
        ratios.append(got["pack"] / got["tar"])
    listed = subprocess.run([os.path.join(args.bin, "zelpine-host"), "list", os.path.join(work, "out.dat"), "--json"],
                            stdout=subprocess.PIPE, check=True).stdout
    entries = len(json.loads(listed.decode("utf-8"))["entries"])
    if entries != count:
        sys.exit("the archive lists %d entries, the folder holds %d files" % (entries, count))
    print("folder: %d files, %.1f MiB (%s)" % (count, size / 2**20, folder))
    if args.smoke:
        print("smoke run: both programs succeed; the archive lists every file")
    else:
        print("%-28s %10s %14s" % ("", "median s", "peak RSS MiB"))
        print("%-28s %10.3f %14.1f" % ("zelpine-pack FOLDER OUT.dat", statistics.median(times["pack"]),
                                        peaks["pack"] / 1024))
        print("%-28s %10.3f %14.1f" % ("tar -cf", statistics.median(times["tar"]), peaks["tar"] / 1024))
        print("ratio pack / tar -cf: %.2f (median of %d paired rounds; each: %s)"
              % (statistics.median(ratios), len(ratios), " ".join("%.2f" % r for r in ratios)))
    if not args.work:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work")
    parser.add_argument("--files", type=int, default=110000)
    parser.add_argument("--large", action="store_true")
    parser.add_argument("--pictures", type=int, default=240)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--jobs", type=int, default=0)
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    args.bin = os.path.abspath(args.bin)
    if args.smoke:
        args.files, args.rounds = min(args.files, 400), 1
    run(args)


if __name__ == "__main__":
    main()
