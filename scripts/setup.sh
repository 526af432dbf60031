#!/usr/bin/env bash
# Installs what building and testing ZelPine needs, from Debian's packages:
# compilers (native, clang with its sanitizer and fuzzer runtimes, MinGW-w64
# for 32-bit and 64-bit Windows), Wine for both kinds of Windows program,
# GoogleTest, Google Benchmark, valgrind and Pillow; libpng, nlohmann-json
# and OpenSSL's libcrypto for the packer's pictures, manifests and digests; FUSE for the mount,
# with the programs its tests look through (a real viewer under Xvfb,
# ImageMagick, file, archivemount, bsdtar and GNU time for the benchmarks); dpkg-dev
# and groff for the Debian package and its man pages; Emscripten and Node
# for the page's engine, whose zlib, libpng and libmd are compiled from
# Debian's source packages of the versions the native build links (fetched
# into build/deps/sources, outside git); npm for the page's build (its
# packages by npm ci in web/page), Chromium and unzip for its tests.
# Installs only what is missing, so it can run any number of times.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev
    googletest libgtest-dev libbenchmark-dev valgrind
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
    wine wine32:i386 wine64
    python3 python3-pil locales
    pkg-config libpng-dev nlohmann-json3-dev libssl-dev
    fuse3 libfuse3-dev xvfb feh imagemagick file archivemount libarchive-tools
    dpkg-dev groff-base time
    emscripten nodejs node-acorn
    chromium unzip
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
# Node.js and npm from Debian where the machine has none (one that came
# with its own, npm inside, keeps it).
command -v npm > /dev/null || missing+=(nodejs npm)
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}" >&2
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${as_root[@]}" dpkg --add-architecture i386
    fi
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "${missing[@]}"
fi

# A Japanese locale, under which Wine's ANSI code page is 932.
if ! locale -a 2> /dev/null | grep -qix 'ja_JP.utf8'; then
    "${as_root[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi

# The sources of the libraries the engine's WebAssembly links, at the
# versions installed for the native build, so that both write the same PNG
# bytes. apt-get source needs deb-src entries for every suite they may come
# from, the security updates among them.
root=$(cd "$(dirname "$0")/.." && pwd)
sources_list=/etc/apt/sources.list.d/zelpine-debian-src.sources
has_source_suite() {
    cat /etc/apt/sources.list.d/*.sources 2> /dev/null | grep -A4 '^Types: deb-src' |
        grep -E "^(Suites:.*|deb-src .*)[[:space:]]$1([[:space:]]|\$)" > /dev/null
}
missing_suites=()
for suite in bookworm bookworm-updates; do
    has_source_suite "$suite" || missing_suites+=("$suite")
done
entries=()
if [ ${#missing_suites[@]} -gt 0 ]; then
    entries+=('Types: deb-src' 'URIs: http://deb.debian.org/debian' "Suites: ${missing_suites[*]}"
              'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' '')
fi
if ! has_source_suite bookworm-security; then
    entries+=('Types: deb-src' 'URIs: http://deb.debian.org/debian-security' 'Suites: bookworm-security'
              'Components: main' 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg')
fi
if [ ${#entries[@]} -gt 0 ]; then
    printf '%s\n' "${entries[@]}" | "${as_root[@]}" tee -a "$sources_list" > /dev/null
    "${as_root[@]}" apt-get update -q
fi
deps=$root/build/deps/sources
mkdir -p "$deps"
for binary in zlib1g libpng16-16 libmd0; do
    source_package=$(dpkg-query -W -f='${source:Package}' "$binary:$(dpkg --print-architecture)")
    version=$(dpkg-query -W -f='${source:Version}' "$binary:$(dpkg --print-architecture)")
    stamp=$deps/$source_package-$version.fetched
    [ -e "$stamp" ] && continue
    if ! (cd "$deps" && apt-get source -q "$source_package=$version" > "$deps/$source_package.log" 2>&1); then
        # The lists may predate the version installed: read them again, once.
        "${as_root[@]}" apt-get update -q
        (cd "$deps" && apt-get source -q "$source_package=$version" > "$deps/$source_package.log" 2>&1)
    fi
    touch "$stamp"
done

# The page's npm packages, exactly as package-lock.json pins them; again only
# when the lock file changed since the last install.
page=$(cd "$(dirname "$0")/.." && pwd)/web/page
if ! cmp -s "$page/package-lock.json" "$page/node_modules/.installed-lock.json"; then
    (cd "$page" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$page/package-lock.json" "$page/node_modules/.installed-lock.json"
fi
