#!/bin/sh
# Runs a Windows program under Wine, in the project's own prefix, quietly.
# Debian's wine starts 32-bit programs itself and hands 64-bit ones to
# wine64; a prefix made with wine64 installed (a 64-bit one, with syswow64)
# runs both kinds.
here=$(cd "$(dirname "$0")" && pwd)
WINEPREFIX=${ZELPINE_WINEPREFIX:-$here/../build/wineprefix}
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"
exec wine "$@"
