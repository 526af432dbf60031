#!/usr/bin/env bash
# The release package: dist/zelpine-VERSION.zip with ZELPINE.SPI, ZELPINE.SPH,
# the 32-bit zelpine-host.exe (it runs on either kind of Windows and loads
# ZELPINE.SPI) and readme.txt, VERSION being the project's version.
#
# Built from scratch out of the committed tree (HEAD; uncommitted changes are
# left out), in build/package, with every time stamp, those the linker puts
# into the programs and those of the zip's entries, taken from HEAD's commit
# time: the same commit gives the same bytes on every run.
# usage: package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
    sed -n '2,9s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
"$root/scripts/setup.sh"

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "package.sh: uncommitted changes are not packaged; packaging HEAD" >&2
fi
work=$root/build/package
rm -rf "$work"
mkdir -p "$work/source"
git -C "$root" archive HEAD | tar -x -C "$work/source"
# The linker's time stamps in the PE headers and export tables.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH

for configuration in win32 win64; do
    "$work/source/scripts/build.sh" "$configuration" -DZELPINE_TESTS=OFF > "$work/$configuration.log" ||
        { cat "$work/$configuration.log" >&2; exit 1; }
done

version=$(sed -n 's/^project(ZelPine VERSION \([0-9.]*\).*/\1/p' "$work/source/CMakeLists.txt")
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$root/dist"
zip=$root/dist/zelpine-$version.zip
built=$work/source/build

/usr/bin/python3 - "$zip" "$version" "$SOURCE_DATE_EPOCH" \
    ZELPINE.SPI "$built/win32/plugin/ZELPINE.SPI" \
    ZELPINE.SPH "$built/win64/plugin/ZELPINE.SPH" \
    zelpine-host.exe "$built/win32/bin/zelpine-host.exe" \
    readme.txt "$work/source/packaging/readme.txt" <<'PYTHON'
import os
import sys
import time
import zipfile

zip_path, version, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
members = list(zip(sys.argv[4::2], sys.argv[5::2]))
# Zip times have no zone and start in 1980.
stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))

def contents(name, path):
    with open(path, "rb") as source:
        data = source.read()
    if name == "readme.txt":
        # As Windows editors expect: UTF-8 with a byte-order mark, CRLF.
        text = data.decode("utf-8").replace("@VERSION@", version)
        data = b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode("utf-8")
    return data

temporary = zip_path + ".part"
with zipfile.ZipFile(temporary, "w") as archive:
    for name, path in members:
        info = zipfile.ZipInfo(name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0  # MS-DOS attributes: an ordinary file
        info.external_attr = 0x20
        archive.writestr(info, contents(name, path))
os.replace(temporary, zip_path)
PYTHON
echo "wrote $zip"
