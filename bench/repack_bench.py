#!/usr/bin/python3
"""zelpine-pack repack of an untouched unpacked folder beside GNU tar -cf of
the same folder, in one run: whole processes, timed from outside, each pair
run one after the other (which one first alternates), the figures medians of
the pairs. The folders are on tmpfs (/dev/shm unless --work says otherwise).
Also each repack's peak memory (the kernel's maximum resident set).

Sets (archives made by zelpine_repack_bench_archive, unpacked by zelpine-pack):
  files      110,000 files of 200-3,000 bytes in 50 folders, a tenth of them
             64 x 48 pictures
  pictures   240 pictures of 1024 x 768 and 300 texts

usage: repack_bench.py --build DIR [--work DIR] [--rounds N] [--smoke]
  --smoke  1,100 files and 12 pictures, 3 rounds: that the script works
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command):
    """Wall seconds, CPU seconds (user + system) and peak RSS (KiB) of a process."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    error = process.stderr.read()
    process.stderr.close()
    if status != 0:
        sys.exit("%s failed: %s" % (" ".join(command), error.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def prepare(build, work, name, kind, count, extra):
    archive = os.path.join(work, name + ".dat")
    folder = os.path.join(work, name)
    subprocess.run([os.path.join(build, "bench", "zelpine_repack_bench_archive"), archive, kind, str(count),
                    str(extra)], check=True)
    subprocess.run([os.path.join(build, "bin", "zelpine-pack"), "unpack", archive, folder], check=True,
                   stdout=subprocess.DEVNULL)
    return archive, folder


def measure(build, work, name, archive, folder, rounds):
    repack = [os.path.join(build, "bin", "zelpine-pack"), "repack", folder, os.path.join(work, name + "-again.dat")]
    tar = ["tar", "-cf", os.path.join(work, name + ".tar"), "-C", folder, "."]
    runs = {"repack": [], "tar": []}
    for number in range(rounds + 1):
        order = [("repack", repack), ("tar", tar)] if number % 2 == 0 else [("tar", tar), ("repack", repack)]
        for what, command in order:
            result = timed(command)
            if number > 0:  # the first round fills the page cache
                runs[what].append(result)
    with open(archive, "rb") as original, open(repack[-1], "rb") as again:
        if original.read() != again.read():
            sys.exit("%s: the repacked archive differs from the original" % name)
    wall = {what: statistics.median(r[0] for r in runs[what]) for what in runs}
    cpu = {what: statistics.median(r[1] for r in runs[what]) for what in runs}
    rss = max(r[2] for r in runs["repack"])
    ratios = [r[0] / t[0] for r, t in zip(runs["repack"], runs["tar"])]
    print("%-9s repack %.3f s (CPU %.3f s, peak RSS %.1f MiB) / tar -cf %.3f s (CPU %.3f s): "
          "%.2f wall (median of paired ratios %.2f), %.2f CPU, %d rounds" % (
              name, wall["repack"], cpu["repack"], rss / 1024, wall["tar"], cpu["tar"],
              wall["repack"] / wall["tar"], statistics.median(ratios), cpu["repack"] / cpu["tar"], rounds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    rounds = 3 if arguments.smoke else arguments.rounds
    sets = [("files", "files", 1100 if arguments.smoke else 110000, 50),
            ("pictures", "pictures", 12 if arguments.smoke else 240, 15 if arguments.smoke else 300)]
    work = tempfile.mkdtemp(prefix="zelpine-repack-bench-", dir=arguments.work)
    try:
        for name, kind, count, extra in sets:
            archive, folder = prepare(build, work, name, kind, count, extra)
            measure(build, work, name, archive, folder, rounds)
            shutil.rmtree(folder)
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
