#!/usr/bin/env bash
# The release packages, in dist/ (VERSION being the project's version):
#   zelpine-VERSION.zip         for Windows: ZELPINE.SPI, ZELPINE.SPH,
#                               zelpine-host.exe (32-bit, loads the ZELPINE.SPI
#                               beside it), zelpine-host64.exe (64-bit, loads
#                               ZELPINE.SPH), zelpine-pack.exe and readme.txt
#   zelpine_VERSION_ARCH.deb    for Debian: zelpine-host, zelpine-pack, zelpine-mount,
#                               libzelpine.so and their man pages
#   zelpine-web-VERSION.zip     the page: index.html, everything inside it,
#                               which opens from the disk in a browser
#
# Built from scratch out of the committed tree (HEAD; uncommitted changes are
# left out), in build/package. The programs and modules go into the packages
# stripped; their symbols stay in build/package/symbols/NAME.debug (each
# Windows file names its own in .gnu_debuglink). Every time stamp, those the
# linker puts into the programs and those of the packages' entries, is HEAD's
# commit time: the same commit gives the same bytes on every run.
# usage: package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
    sed -n '2,18s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
"$root/scripts/setup.sh"

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    echo "package.sh: uncommitted changes are not packaged; packaging HEAD" >&2
fi
work=$root/build/package
rm -rf "$work"
mkdir -p "$work/source" "$work/symbols" "$work/stripped"
git -C "$root" archive HEAD | tar -x -C "$work/source"
# The linker's time stamps in the PE headers and export tables, and CPack's.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
built=$work/source/build
# Release code with its debug information, which goes to the symbol files.
release=(-DZELPINE_TESTS=OFF "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g")

for configuration in win32 win64; do
    "$work/source/scripts/build.sh" "$configuration" "${release[@]}" > "$work/$configuration.log" ||
        { cat "$work/$configuration.log" >&2; exit 1; }
done
{
    cmake -S "$work/source" -B "$built/deb" -G Ninja -DCMAKE_BUILD_TYPE=Release "${release[@]}" \
        -DCMAKE_INSTALL_PREFIX=/usr > /dev/null &&
        cmake --build "$built/deb"
} > "$work/deb.log" 2>&1 || { cat "$work/deb.log" >&2; exit 1; }

version=$(sed -n 's/^project(ZelPine VERSION \([0-9.]*\).*/\1/p' "$work/source/CMakeLists.txt")
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
mkdir -p "$root/dist"

# split_symbols OBJCOPY FILE NAME: the file without its symbols, as NAME
# in $work/stripped, the symbols in $work/symbols/NAME.debug.
split_symbols() {
    "$1" --only-keep-debug "$2" "$work/symbols/$3.debug"
    "$1" --strip-all --add-gnu-debuglink="$work/symbols/$3.debug" "$2" "$work/stripped/$3"
}
split_symbols i686-w64-mingw32-objcopy "$built/win32/plugin/ZELPINE.SPI" ZELPINE.SPI
split_symbols x86_64-w64-mingw32-objcopy "$built/win64/plugin/ZELPINE.SPH" ZELPINE.SPH
split_symbols i686-w64-mingw32-objcopy "$built/win32/bin/zelpine-host.exe" zelpine-host.exe
split_symbols x86_64-w64-mingw32-objcopy "$built/win64/bin/zelpine-host.exe" zelpine-host64.exe
split_symbols i686-w64-mingw32-objcopy "$built/win32/bin/zelpine-pack.exe" zelpine-pack.exe
# The .deb's files CPack strips itself; their symbols are kept here.
for file in bin/zelpine-host bin/zelpine-pack bin/zelpine-mount plugin/libzelpine.so; do
    objcopy --only-keep-debug "$built/deb/$file" "$work/symbols/$(basename "$file").debug"
done

zip=$root/dist/zelpine-$version.zip
stripped=$work/stripped
/usr/bin/python3 - "$zip" "$version" "$SOURCE_DATE_EPOCH" \
    ZELPINE.SPI "$stripped/ZELPINE.SPI" \
    ZELPINE.SPH "$stripped/ZELPINE.SPH" \
    zelpine-host.exe "$stripped/zelpine-host.exe" \
    zelpine-host64.exe "$stripped/zelpine-host64.exe" \
    zelpine-pack.exe "$stripped/zelpine-pack.exe" \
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

# The engine's C libraries from the sources setup.sh fetched into this tree's build/.
"$work/source/scripts/build.sh" web -DZELPINE_WEB_SOURCES="$root/build/deps/sources" > "$work/web.log" 2>&1 ||
    { cat "$work/web.log" >&2; exit 1; }
web_zip=$root/dist/zelpine-web-$version.zip
/usr/bin/python3 - "$web_zip" "$SOURCE_DATE_EPOCH" index.html "$built/web/index.html" <<'PYTHON'
import os
import sys
import time
import zipfile

zip_path, epoch = sys.argv[1], int(sys.argv[2])
stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
temporary = zip_path + ".part"
with zipfile.ZipFile(temporary, "w") as archive:
    for name, path in zip(sys.argv[3::2], sys.argv[4::2]):
        info = zipfile.ZipInfo("zelpine-web/" + name, stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 0
        info.external_attr = 0x20
        with open(path, "rb") as source:
            archive.writestr(info, source.read())
os.replace(temporary, zip_path)
PYTHON
echo "wrote $web_zip"

(cd "$built/deb" && cpack -G DEB > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb_name=$(cd "$built/deb" && ls zelpine_"$version"_*.deb)
deb=$root/dist/$deb_name
cp "$built/deb/$deb_name" "$deb.part"
mv "$deb.part" "$deb"
echo "wrote $deb"
