#!/usr/bin/env bash
# Configures and builds one configuration into build/NAME.
#   native    gcc, optimised, with the benchmarks
#   sanitize  clang with AddressSanitizer and UndefinedBehaviorSanitizer
#   thread    clang with ThreadSanitizer
#   win32     ZELPINE.SPI and the 32-bit Windows programs, with MinGW-w64
#   win64     ZELPINE.SPH and the 64-bit Windows programs, with MinGW-w64
#   fuzz      clang, the libFuzzer targets with AddressSanitizer and
#             UndefinedBehaviorSanitizer (scripts/fuzz.sh runs them)
#   web       the page: the engine compiled to WebAssembly with Emscripten
#             into build/web/module/zelpine_engine.js (configured in
#             build/web-cmake), then the page around it (web/page/build.sh)
# usage: build.sh NAME [extra cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
shift
case $name in
    native) settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELPINE_BENCHMARKS=ON) ;;
    sanitize) settings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                        -DZELPINE_SANITIZERS=address,undefined) ;;
    thread) settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                      -DZELPINE_SANITIZERS=thread) ;;
    win32) settings=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake") ;;
    win64) settings=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake") ;;
    fuzz) settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                    -DZELPINE_SANITIZERS=address,undefined,fuzzer-no-link -DZELPINE_FUZZERS=ON
                    -DZELPINE_TESTS=OFF -DZELPINE_TOOLS=OFF) ;;
    web)
        # Emscripten's JavaScript optimizer takes Debian's acorn from here.
        export NODE_PATH=/usr/share/nodejs
        emcmake cmake -S "$root" -B "$root/build/web-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DZELPINE_WEB_OUTPUT="$root/build/web/module" "$@" > /dev/null
        cmake --build "$root/build/web-cmake" --target zelpine_engine
        if [ -e "$root/web/page/build.sh" ]; then
            bash "$root/web/page/build.sh" "$root/build/web"
        fi
        exit 0 ;;
    *) echo "unknown configuration: $name" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/build/$name" -G Ninja "${settings[@]}" "$@" > /dev/null
cmake --build "$root/build/$name"
