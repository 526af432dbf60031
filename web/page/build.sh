#!/usr/bin/env bash
# The page, into OUT (the engine already built there as OUT/module/zelpine_engine.js):
# OUT/index.html, one file holding the page's code, its styles and the worker
# (with the engine) inline, so that it opens from the disk as well as from a server.
# usage: web/page/build.sh OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 1 ] || { echo "usage: $0 OUT" >&2; exit 2; }
out=$(mkdir -p "$1" && cd "$1" && pwd)
# npm ci again only when the lock file changed since the last install.
if ! cmp -s "$here/package-lock.json" "$here/node_modules/.installed-lock.json"; then
    (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$here/node_modules/.installed-lock.json"
fi
node "$here/build.mjs" "$out"
