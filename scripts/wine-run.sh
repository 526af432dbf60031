#!/bin/sh
# Runs a Windows program under Wine, in the project's own prefix, quietly.
here=$(cd "$(dirname "$0")" && pwd)
WINEPREFIX=${ZELPINE_WINEPREFIX:-$here/../build/wineprefix}
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
exec wine "$@"
