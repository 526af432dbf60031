#!/usr/bin/env bash
# Every test: installs what is missing, builds the native, sanitizer,
# thread and both Windows configurations, and runs their test suites (the
# Windows ones under Wine); builds the page, tests its engine against the
# native tools and the page in Chromium; makes the release packages (the zip and the
# .deb) twice, which must give the same bytes, and tries them; then runs each
# fuzz target for a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

export ZELPINE_WINEPREFIX="$root/build/wineprefix"
# A prefix made before wine64 was installed runs 32-bit programs only: start afresh.
if grep -qs '^#arch=win32' "$ZELPINE_WINEPREFIX/system.reg"; then
    WINEPREFIX=$ZELPINE_WINEPREFIX wineserver -k 2> /dev/null || true
    rm -rf "$ZELPINE_WINEPREFIX"
fi
# One Wine server for the whole run instead of one per program. It starts
# in the prefix's folder, which must be there first (on a clean clone it is
# not yet, and the server would not start at all).
mkdir -p "$ZELPINE_WINEPREFIX"
WINEPREFIX=$ZELPINE_WINEPREFIX WINEDEBUG=-all wineserver -p 2> /dev/null || true
trap 'WINEPREFIX=$ZELPINE_WINEPREFIX wineserver -k 2> /dev/null || true' EXIT
# Start Wine's own services now, detached: started by the first test, they
# would keep that test's output pipe open, and ctest would wait for it forever.
"$root/scripts/wine-run.sh" wineboot < /dev/null > /dev/null 2>&1 || true

status=0
for configuration in native sanitize thread win32 win64; do
    echo "=== $configuration"
    "$root/scripts/build.sh" "$configuration"
    if ! ctest --test-dir "$root/build/$configuration" --output-on-failure -j "$(nproc)"; then
        status=1
    fi
done
# The page, built to WebAssembly: its engine in Node and the page in
# Chromium, against the native tools just built.
echo "=== web"
if "$root/scripts/build.sh" web; then
    if ! node "$root/tests/web/engine_test.mjs" --engine "$root/build/web/module/zelpine_engine.js" \
            --bin "$root/build/native/bin" --work "$root/build/web-engine-test"; then
        status=1
    fi
    if ! ZELPINE_NATIVE_BIN="$root/build/native/bin" ZELPINE_WEB_BUILD="$root/build/web" \
            node --test --test-concurrency=1 "$root"/tests/web/*.test.mjs; then
        status=1
    fi
else
    status=1
fi
echo "=== package"
version=$(sed -n 's/^project(ZelPine VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
zip=$root/dist/zelpine-$version.zip
digests() { sha256sum "$zip" "$root/dist/zelpine-web-$version.zip" "$root"/dist/zelpine_"$version"_*.deb | cut -d" " -f1; }
if "$root/scripts/package.sh" && first=$(digests) && "$root/scripts/package.sh" && second=$(digests); then
    if [ "$first" != "$second" ]; then
        echo "package: two runs made different packages" >&2
        status=1
    fi
    if ! "$root/tests/package/check_package.py" "$zip" "$root"/dist/zelpine_"$version"_*.deb \
            --native-bin "$root/build/native/bin" --symbols "$root/build/package/symbols" \
            --runner "$root/scripts/wine-run.sh" --work "$root/build/package-check"; then
        status=1
    fi
else
    status=1
fi
# Each fuzz target for a bounded time, from a scratch copy of its corpus.
echo "=== fuzz"
if ! "$root/scripts/fuzz.sh" 60; then
    status=1
fi
exit $status
