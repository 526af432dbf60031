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

With --memory, instead: repack's peak memory for an archive of about GIB GiB
of 2048 x 2048 pictures and for one of 1,000,000 small entries (and one of
100,000, for the cost per entry), each unpacked first; on the disk
(the system's temporary folder unless --work says otherwise), as they are
several GiB.

usage: repack_bench.py --build DIR [--work DIR] [--rounds N] [--smoke]
       repack_bench.py --build DIR --memory [--gib GIB] [--work DIR] [--smoke]
  --smoke  1,100 files and 12 pictures, 3 rounds: that the script works
           (with --memory: 20,000 entries and 40 MiB of pictures)
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import make_archive, paired, timed_with_peak  # noqa: E402


def peak_of(command):
    """The peak RSS (KiB) of a process."""
    return timed_with_peak(command)[1]


def prepare(build, work, name, kind, count, extra):
    archive = os.path.join(work, name + ".dat")
    folder = os.path.join(work, name)
    make_archive(build, archive, kind, count, extra)
    subprocess.run([os.path.join(build, "bin", "zelpine-pack"), "unpack", archive, folder], check=True,
                   stdout=subprocess.DEVNULL)
    return archive, folder


def measure(build, work, name, archive, folder, rounds):
    repack = [os.path.join(build, "bin", "zelpine-pack"), "repack", folder, os.path.join(work, name + "-again.dat")]
    tar = ["tar", "-cf", os.path.join(work, name + ".tar"), "-C", folder, "."]
    figures = paired(repack, tar, rounds)
    if not filecmp.cmp(archive, repack[-1], shallow=False):
        sys.exit("%s: the repacked archive differs from the original" % name)
    rss = peak_of(repack)
    print("%-9s repack %.3f s (CPU %.3f s, peak RSS %.1f MiB) / tar -cf %.3f s (CPU %.3f s): "
          "%.2f wall (median of paired ratios %.2f), %.2f CPU, %d rounds" % (
              name, figures["ours"], figures["ours_cpu"], rss / 1024, figures["theirs"], figures["theirs_cpu"],
              figures["ours"] / figures["theirs"], figures["ratio"], figures["ours_cpu"] / figures["theirs_cpu"],
              rounds))


def memory_peak(build, work, name, kind, count, extra):
    """Repack's peak RSS (KiB) for one archive, and the archive's size."""
    archive, folder = prepare(build, work, name, kind, count, extra)
    again = os.path.join(work, name + "-again.dat")
    peak = peak_of([os.path.join(build, "bin", "zelpine-pack"), "repack", folder, again])
    if not filecmp.cmp(archive, again, shallow=False):
        sys.exit("%s: the repacked archive differs from the original" % name)
    size = os.path.getsize(archive)
    shutil.rmtree(folder)
    os.remove(archive)
    os.remove(again)
    return peak, size


def memory(build, work, gib, smoke):
    many = 20000 if smoke else 1000000
    fewer = many // 10
    many_peak, many_size = memory_peak(build, work, "many", "files", many, 50)
    fewer_peak, _ = memory_peak(build, work, "fewer", "files", fewer, 50)
    print("repack memory: %d small entries (%.0f MiB): peak RSS %.1f MiB; %d entries: %.1f MiB; "
          "%.0f bytes per entry" % (many, many_size / 2**20, many_peak / 1024, fewer, fewer_peak / 1024,
                                    (many_peak - fewer_peak) * 1024 / (many - fewer)))
    side = 512 if smoke else 2048
    # An entry's size, from a one-entry archive of the same kind.
    probe = os.path.join(work, "probe.dat")
    make_archive(build, probe, "large", 1, side)
    each = os.path.getsize(probe)
    os.remove(probe)
    count = max(1, int((0.04 if smoke else gib) * 2**30 // each))
    peak, size = memory_peak(build, work, "large", "large", count, side)
    print("repack memory: %d pictures of %d x %d (%.0f MiB of archive, about %d KiB each stored): "
          "peak RSS %.1f MiB" % (count, side, side, size / 2**20, each // 1024, peak / 1024))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work")
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--memory", action="store_true")
    parser.add_argument("--gib", type=float, default=3)
    arguments = parser.parse_args()
    build = os.path.abspath(arguments.build)
    if arguments.memory:
        work = tempfile.mkdtemp(prefix="zelpine-repack-memory-", dir=arguments.work)
        try:
            memory(build, work, arguments.gib, arguments.smoke)
        finally:
            shutil.rmtree(work)
        return 0
    if arguments.work is None and os.path.isdir("/dev/shm"):
        arguments.work = "/dev/shm"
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
