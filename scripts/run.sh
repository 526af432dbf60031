#!/usr/bin/env bash
# The main job: builds the three modules and shows the plug-in at work.
#   run.sh                    packs the project's own sample folder into
#                             build/sample/sample.dat, lists it and extracts it
#                             into build/sample/extracted
#   run.sh ARCHIVE [OUTDIR]   lists ARCHIVE and extracts it into OUTDIR
#                             (default: build/extracted/NAME, NAME being the
#                             archive's file name without its extension)
# Listing and extraction go through build/native/bin/zelpine-host and the
# module built beside it; on Windows build/win32/bin/zelpine-host.exe does the
# same with ZELPINE.SPI, build/win64/bin/zelpine-host.exe with ZELPINE.SPH.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 2 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi

"$root/scripts/setup.sh"
"$root/scripts/build.sh" native
"$root/scripts/build.sh" win32
"$root/scripts/build.sh" win64
echo "built $root/build/win32/plugin/ZELPINE.SPI"
echo "built $root/build/win64/plugin/ZELPINE.SPH"
echo "built $root/build/native/plugin/libzelpine.so"

bin=$root/build/native/bin
if [ $# -eq 0 ]; then
    work=$root/build/sample
    rm -rf "$work/files" "$work/extracted" "$work/sample.dat"
    mkdir -p "$work"
    "$bin/zelpine-sample" "$work/files"
    "$bin/zelpine-pack" "$work/files" "$work/sample.dat"
    archive=$work/sample.dat
    out=$work/extracted
else
    archive=$1
    if [ ! -f "$archive" ]; then
        echo "run.sh: no such file: $archive" >&2
        exit 1
    fi
    name=$(basename "$archive")
    out=${2:-$root/build/extracted/${name%.*}}
fi

echo
echo "== $archive"
"$bin/zelpine-host" list "$archive"
echo
echo "== extracting into $out"
"$bin/zelpine-host" extract "$archive" -o "$out"
echo
bitmaps=$(cd "$out" && find . -maxdepth 1 -type f -name '*.BMP' | sed 's|^\./||' | sort | tr '\n' ' ')
if [ -n "$bitmaps" ]; then
    echo "bitmaps in $out: $bitmaps"
else
    echo "no bitmaps (*.BMP) in $out"
fi
