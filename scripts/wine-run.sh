#!/bin/sh
# Runs a Windows program under Wine, in the project's own prefix, quietly.
#
# Wine 8.0 on Debian 12 has no preloader: its loaders are programs linked at
# 0x7d000000, and Linux places their heap up to 1 GB above that at random
# (32 MB for a 32-bit process). Now and then a 64-bit loader's heap covered
# the page at 0x7ffe0000 that Wine maps the shared user data at; the
# program then ended before it ran, with status 1 and, under WINEDEBUG=-all,
# no word ("failed to map the shared user data: c0000018" is an err
# message). Through Debian's `wine`, which hands a 64-bit program to a
# 32-bit start.exe, the same failure read "Application could not be
# started ... ShellExecuteEx failed: Internal error." on the standard
# output. setarch -R turns the randomisation off for Wine's processes, so
# the heap starts right after the loader.
#
# A 64-bit program runs under the 64-bit loader itself rather than through
# start.exe: one process, the program's own status. A 32-bit program runs in
# the 32-bit loader's process. A prefix made with wine64 installed (a 64-bit
# one, with syswow64) runs both kinds.
here=$(cd "$(dirname "$0")" && pwd)
WINEPREFIX=${ZELPINE_WINEPREFIX:-$here/../build/wineprefix}
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
mkdir -p "$WINEPREFIX"

wine64_loader=/usr/lib/wine/wine64

# Whether the file is a 64-bit Windows program: PE32+, whose optional
# header starts with the magic 0x20b.
is_64_bit_program() {
    [ -f "$1" ] || return 1
    header=$(od -An -tu4 -j60 -N4 "$1" 2> /dev/null | tr -d ' ')
    [ -n "$header" ] || return 1
    [ "$(od -An -tx2 -j$((header + 24)) -N2 "$1" 2> /dev/null | tr -d ' ')" = 020b ]
}

if [ -x "$wine64_loader" ] && is_64_bit_program "$1"; then
    exec setarch -R "$wine64_loader" "$@"
fi
exec setarch -R wine "$@"
