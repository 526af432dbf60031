#!/usr/bin/env bash
# zelpine-mount side by side with archivemount over a tar of the same files
# and with the same files unpacked on the disk, in one run:
#   mount + find -ls        from starting the mount to the end of find MNT -ls
#   mount + read every file from starting the mount to every file read once
#                           (find MNT -type f -print0 | xargs -0 cat)
# The files are those zelpine-pack unpack writes of an archive of 100,000
# entries of about 1.7 KB, a tenth of them pictures, in 100 folders; each
# measurement mounts afresh, and every archive and file is in the page cache
# (the first round puts them there). Figures are medians of ROUNDS rounds;
# archivemount's reading, which takes very long, runs once, bounded by LIMIT
# seconds.
#
# usage: bench/mount_bench.sh [BUILD_DIR] [WORK_DIR] [ROUNDS] [LIMIT] [ENTRIES]
#        (defaults: build/native, build/mount-bench, 5, 300, 100000)
set -euo pipefail
. "$(dirname "$0")/mount_common.sh" mount-bench "${1:-}" "${2:-}"
rounds=${3:-5}
limit=${4:-300}
entries=${5:-100000}

if [ ! -f bench.dat ]; then
    "$build/bench/zelpine_mount_bench_archive" bench.dat.new "$entries"
    mv bench.dat.new bench.dat
fi
# Made again when the packer is newer: what the mount must read is what
# this build's unpack writes.
if [ ! -d files ] || [ "$bin/zelpine-pack" -nt files ]; then
    rm -rf files files.new bench.tar
    "$bin/zelpine-pack" unpack bench.dat files.new > /dev/null
    rm files.new/zelpine-manifest.json files.new/zelpine-kept.bin
    mv files.new files
fi
[ -f bench.tar ] || { tar -C files -cf bench.tar.new . && mv bench.tar.new bench.tar; }
cat bench.dat bench.tar > /dev/null

now() { date +%s%N; }
find_ls() { find "$1" -ls > /dev/null; }
# read_all prints the bytes read, which every side must agree on.
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { echo $(( ($2 - $1) / 1000000 )); }

zelpine_find=() archivemount_find=() disk_find=() zelpine_read=() disk_read=()
expected=$(read_all files)
for round in $(seq "$rounds"); do
    t0=$(now); "$bin/zelpine-mount" bench.dat mnt; find_ls mnt; t1=$(now); unmount
    zelpine_find+=("$(ms "$t0" "$t1")")
    t0=$(now); archivemount -o readonly bench.tar mnt; find_ls mnt; t1=$(now); unmount
    archivemount_find+=("$(ms "$t0" "$t1")")
    t0=$(now); find_ls files; t1=$(now)
    disk_find+=("$(ms "$t0" "$t1")")
    t0=$(now); "$bin/zelpine-mount" bench.dat mnt; got=$(read_all mnt); t1=$(now); unmount
    zelpine_read+=("$(ms "$t0" "$t1")")
    [ "$got" = "$expected" ] || { echo "zelpine-mount read $got bytes, the files hold $expected" >&2; exit 1; }
    t0=$(now); read_all files > /dev/null; t1=$(now)
    disk_read+=("$(ms "$t0" "$t1")")
    echo "round $round: find -ls ${zelpine_find[-1]} / ${archivemount_find[-1]} / ${disk_find[-1]} ms," \
         "read ${zelpine_read[-1]} / ${disk_read[-1]} ms" >&2
done
archivemount -o readonly bench.tar mnt
t0=$(now)
if got=$(timeout "$limit" bash -c "$(declare -f read_all); read_all mnt"); then
    t1=$(now)
    archivemount_read="$(ms "$t0" "$t1") ms"
    [ "$got" = "$expected" ] || archivemount_read="$archivemount_read (read $got bytes of $expected)"
else
    archivemount_read="not finished after ${limit} s"
fi
unmount

zf=$(median "${zelpine_find[@]}") af=$(median "${archivemount_find[@]}") df=$(median "${disk_find[@]}")
zr=$(median "${zelpine_read[@]}") dr=$(median "${disk_read[@]}")
echo "$entries files of about 1.7 KB (a tenth PNG pictures) in folders of 1,000; medians of $rounds rounds, ms"
printf '%-28s %14s %14s %14s\n' "" zelpine-mount archivemount "files on disk"
printf '%-28s %14s %14s %14s\n' "mount + find -ls" "$zf" "$af" "$df"
printf '%-28s %14s %14s %14s\n' "mount + read every file" "$zr" "$archivemount_read" "$dr"
awk -v zf="$zf" -v af="$af" -v zr="$zr" -v dr="$dr" 'BEGIN {
    printf "find -ls: archivemount / zelpine-mount = %.2f\n", af / zf
    printf "read every file: zelpine-mount / files on disk = %.2f\n", zr / dr }'
