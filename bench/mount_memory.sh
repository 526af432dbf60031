#!/usr/bin/env bash
# The mount's peak memory (the process's peak resident set, VmHWM) for two
# archives made by zelpine_mount_memory_archive: GIB GiB of large pictures
# (2048 x 1536), and ENTRIES small entries (200 to 3,000 bytes, a tenth of
# them 64 x 48 pictures). Each is mounted in the foreground, listed with
# find -ls and read file by file once (find -type f | xargs cat); then the
# peak is read from /proc and given in all and per entry beside that of a
# mount of a 10-entry archive. The archives are made in WORK_DIR and
# removed at the end (KEEP=1 keeps them).
#
# usage: bench/mount_memory.sh [BUILD_DIR] [WORK_DIR] [GIB] [ENTRIES] [MOUNT OPTIONS...]
#        (defaults: build/native, build/mount-memory, 3, 1000000)
set -euo pipefail
. "$(dirname "$0")/mount_common.sh" mount-memory "${1:-}" "${2:-}"
gib=${3:-3}
entries=${4:-1000000}
shift $(( $# < 4 ? $# : 4 ))
options=("$@")
make_archive=$build/bench/zelpine_mount_memory_archive

# Mounts ARCHIVE, lists and reads it, prints "peak-KiB files bytes seconds".
measure() {
    local archive=$1 pid t0 t1 files bytes peak
    "$bin/zelpine-mount" -f "${options[@]}" "$archive" mnt 2> mount-messages.txt &
    pid=$!
    for _ in $(seq 600); do mountpoint -q mnt && break; sleep 0.1; done
    mountpoint -q mnt || { echo "the mount of $archive did not come up" >&2; cat mount-messages.txt >&2; exit 1; }
    t0=$(date +%s%N)
    files=$(find mnt -ls | wc -l)
    bytes=$(read_all mnt)
    t1=$(date +%s%N)
    peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    unmount
    wait "$pid"
    echo "$peak $files $bytes $(( (t1 - t0) / 1000000 ))"
}

[ -f tiny.dat ] || "$make_archive" small tiny.dat 10
[ -f pictures.dat ] || "$make_archive" pictures pictures.dat "$gib"
[ -f small.dat ] || "$make_archive" small small.dat "$entries"
cat tiny.dat pictures.dat small.dat > /dev/null

read -r tiny_peak _ _ _ < <(measure tiny.dat)
read -r pictures_peak pictures_files pictures_bytes pictures_ms < <(measure pictures.dat)
read -r small_peak small_files small_bytes small_ms < <(measure small.dat)

report() {
    local what=$1 archive=$2 peak=$3 listed=$4 bytes=$5 ms=$6
    printf '%-34s %8d MiB archive, %8d listed, %6d MiB read in %6d ms: peak %7d KiB, %7.1f bytes an entry over the tiny mount\n' \
        "$what" $(( $(stat -c %s "$archive") >> 20 )) "$listed" $(( bytes >> 20 )) "$ms" "$peak" \
        "$(echo "($peak - $tiny_peak) * 1024 / $listed" | bc -l)"
}
echo "zelpine-mount ${options[*]}: peak resident memory (VmHWM) after find -ls and reading every file once"
printf '%-34s peak %7d KiB\n' "a 10-entry archive" "$tiny_peak"
report "large pictures (2048 x 1536)" pictures.dat "$pictures_peak" "$pictures_files" "$pictures_bytes" "$pictures_ms"
report "small entries" small.dat "$small_peak" "$small_files" "$small_bytes" "$small_ms"
[ "${KEEP:-0}" = 1 ] || rm -f tiny.dat pictures.dat small.dat
