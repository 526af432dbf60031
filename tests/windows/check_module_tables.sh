#!/bin/sh
# ZELPINE.SPI exports exactly the five functions, by name, at ordinals 1 to 5
# in alphabetical order, and imports only from DLLs every Windows has.
# usage: check_module_tables.sh OBJDUMP MODULE
set -eu
objdump=$1
module=$2
dump=$($objdump -p "$module")
fail=0

exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' || true)
expected='[   0] GetArchiveInfo
[   1] GetFile
[   2] GetFileInfo
[   3] GetPluginInfo
[   4] IsSupported'
actual=$(printf '%s\n' "$exports" | sed 's/^[[:space:]]*//')
if [ "$actual" != "$expected" ]; then
    echo "export names differ:"; printf '%s\n' "$actual"; fail=1
fi
base=$(printf '%s\n' "$dump" | sed -n 's/.*Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' | head -n 1)
if [ "$base" != 1 ]; then echo "ordinal base is '$base', not 1"; fail=1; fi
count=$(printf '%s\n' "$dump" | sed -n '/Export Address Table -- Ordinal Base/,/^$/p' | grep -c 'Export RVA' || true)
if [ "$count" != 5 ]; then echo "$count export addresses, not 5"; fail=1; fi

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for dll in $imports; do
    case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
        kernel32.dll|msvcrt.dll) ;;
        *) echo "imports from $dll"; fail=1 ;;
    esac
done
printf '%s\n' "$imports" | grep -qi '^kernel32.dll$' || { echo "no KERNEL32.dll import"; fail=1; }

magic=$(printf '%s\n' "$dump" | sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p' | head -n 1)
if [ "$magic" != 010b ]; then echo "not a PE32 image (magic $magic)"; fail=1; fi

[ $fail = 0 ] && echo "export and import tables as required"
exit $fail
