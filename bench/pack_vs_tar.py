#!/usr/bin/env python3
"""zelpine-pack beside GNU tar in one run: unpack against tar -xf (with the
default jobs and with --jobs 1), repack of an untouched unpacked folder
against tar -cf of that folder, and the folder mode against tar -cf of its
folder, on two data sets, printed as one table of ratios.

Whole processes, timed from outside, on tmpfs (/dev/shm unless --work says
otherwise). Each comparison runs in pairs, one program right after the
other, which one first alternating; a first pair fills the page cache and is
not counted. The ratio is the median of the pairs' ratios; the times beside
it are the medians of each program's runs.

Sets:
  files     110,000 files of 200-3,000 bytes in 50 folders, a tenth of them
            64 x 48 pictures
  pictures  240 pictures of 1024 x 768 and 300 texts

Unpack and repack use an archive from zelpine_repack_bench_archive; tar -xf
gets a tar of exactly what unpack writes (its files, the manifest, the kept
file), and tar -cf the folder that repack reads. The folder mode reads a
folder of texts and 8-bit BMP pictures (made as bench/folder_pack_bench.py
makes them), which it encodes as IPF images.

usage: bench/pack_vs_tar.py --build BUILD_DIR [--work DIR] [--rounds N]
       [--sets files,pictures] [--smoke]
--smoke: 1,100 files and 12 pictures, one counted pair: that every program
succeeds and the results check out (no figures judged).
"""
import argparse
import filecmp
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import folder_pack_bench  # noqa: E402  (its folder maker)
from bench_runs import make_archive, paired, remove  # noqa: E402


def run_set(args, name, kind, count, extra, files, pictures):
    """The four comparisons on one set: a list of table rows."""
    pack = os.path.join(args.build, "bin", "zelpine-pack")
    work = os.path.join(args.work, name)
    os.makedirs(work)
    archive = os.path.join(work, "archive.dat")
    unpacked = os.path.join(work, "unpacked")
    make_archive(args.build, archive, kind, count, extra)
    subprocess.run([pack, "unpack", archive, unpacked], check=True, stdout=subprocess.DEVNULL)
    unpacked_tar = os.path.join(work, "unpacked.tar")
    subprocess.run(["tar", "-cf", unpacked_tar, "-C", unpacked, "."], check=True)
    entries = sum(len(names) for _, _, names in os.walk(unpacked))

    ours_out, tar_out = os.path.join(work, "ours"), os.path.join(work, "theirs")

    def fresh_outputs():
        remove(ours_out)
        remove(tar_out)
        os.makedirs(tar_out)

    rows = []
    for label, jobs, goal in (("unpack / tar -xf", [], 1.0), ("unpack --jobs 1 / tar -xf", ["--jobs", "1"], 1.5)):
        figures = paired([pack, "unpack"] + jobs + [archive, ours_out], ["tar", "-xf", unpacked_tar, "-C", tar_out],
                         args.rounds, fresh_outputs)
        rows.append((name, label, figures, goal, "<" if jobs == [] else "<="))
    remove(tar_out)

    again = os.path.join(work, "again.dat")
    figures = paired([pack, "repack", unpacked, again], ["tar", "-cf", os.path.join(work, "repack.tar"), "-C",
                                                          unpacked, "."], args.rounds)
    if not filecmp.cmp(archive, again, shallow=False):
        sys.exit("%s: the repacked archive differs from the original" % name)
    rows.append((name, "repack / tar -cf", figures, 1.0, "<="))
    for path in (again, os.path.join(work, "repack.tar"), unpacked_tar):
        remove(path)
    remove(unpacked)

    folder = os.path.join(work, "folder")
    made = folder_pack_bench.make_folder(folder, files, kind == "pictures", pictures)
    packed = os.path.join(work, "folder.dat")
    figures = paired([pack, folder, packed], ["tar", "-cf", os.path.join(work, "folder.tar"), "-C", folder, "."],
                     args.rounds)
    listed = subprocess.run([os.path.join(args.build, "bin", "zelpine-host"), "list", packed, "--json"],
                            stdout=subprocess.PIPE, check=True).stdout
    if len(json.loads(listed.decode("utf-8"))["entries"]) != made:
        sys.exit("%s: the folder mode's archive does not list every file" % name)
    rows.append((name, "folder pack / tar -cf", figures, 2.0, "<="))
    print("%s: %d entries (%d files unpacked); folder mode: %d files" % (name, count + (extra if kind == "pictures"
                                                                                      else 0), entries, made))
    shutil.rmtree(work)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", default="/dev/shm" if os.path.isdir("/dev/shm") else None)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sets", default="files,pictures")
    parser.add_argument("--smoke", action="store_true")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    if args.smoke:
        args.rounds = 1
    sets = {
        # name: kind, entries, extra (folders or texts), folder-mode files, folder-mode pictures
        "files": ("files", 1100 if args.smoke else 110000, 50, 1100 if args.smoke else 110000, 0),
        "pictures": ("pictures", 12 if args.smoke else 240, 15 if args.smoke else 300, 0, 12 if args.smoke else 240),
    }
    chosen = [name for name in args.sets.split(",") if name]
    for name in chosen:
        if name not in sets:
            parser.error("unknown set %s (files, pictures)" % name)
    args.work = tempfile.mkdtemp(prefix="zelpine-pack-vs-tar-", dir=args.work)
    rows = []
    try:
        for name in chosen:
            rows += run_set(args, name, *sets[name])
    finally:
        shutil.rmtree(args.work)

    print("zelpine-pack beside tar, whole processes on tmpfs, %d paired rounds, %d processors" % (
        args.rounds, os.cpu_count()))
    print("%-9s %-26s %10s %10s %8s %10s %8s %s" % ("set", "ratio", "pack ms", "tar ms", "ratio", "pack CPU",
                                                    "goal", "met"))
    for name, label, figures, goal, relation in rows:
        met = figures["ratio"] < goal if relation == "<" else figures["ratio"] <= goal
        print("%-9s %-26s %10.0f %10.0f %8.2f %9.2fs %8s %s" % (
            name, label, 1000 * figures["ours"], 1000 * figures["theirs"], figures["ratio"], figures["ours_cpu"],
            "%s %.1f" % (relation, goal), "-" if args.smoke else "yes" if met else "NO"))
    if not args.smoke:
        print("each pair's ratio:")
        for name, label, figures, _, _ in rows:
            print("  %-9s %-26s %s" % (name, label, " ".join("%.2f" % r for r in figures["ratios"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
