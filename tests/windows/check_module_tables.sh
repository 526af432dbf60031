#!/bin/sh
# The module file as a host finds it: ZELPINE.SPI a PE32 image for 32-bit
# x86, ZELPINE.SPH a PE32+ image for x86-64; either exports exactly the five
# functions, by name, at ordinals 1 to 5 in alphabetical order, and their wide
# forms after them at 6 to 10, under its own file name; imports only from KERNEL32.dll and msvcrt.dll; and carries the
# version resource with its own file name as OriginalFilename.
# usage: check_module_tables.sh OBJDUMP WINDRES MODULE
set -eu
objdump=$1
windres=$2
module=$3
name=$(basename "$module")
case $name in
    ZELPINE.SPI) format=pei-i386 magic=010b ;;
    ZELPINE.SPH) format=pei-x86-64 magic=020b ;;
    *) echo "$name is neither ZELPINE.SPI nor ZELPINE.SPH"; exit 1 ;;
esac
dump=$($objdump -p "$module")
fail=0

actual_format=$(printf '%s\n' "$dump" | sed -n 's/.*file format \([^[:space:]]*\).*/\1/p' | head -n 1)
if [ "$actual_format" != "$format" ]; then echo "file format '$actual_format', not $format"; fail=1; fi
actual_magic=$(printf '%s\n' "$dump" | sed -n 's/^Magic[[:space:]]*\([0-9a-f]*\).*/\1/p' | head -n 1)
if [ "$actual_magic" != "$magic" ]; then echo "optional header magic $actual_magic, not $magic"; fail=1; fi
printf '%s\n' "$dump" | grep -q '^[[:space:]]*DLL$' || { echo "not flagged as a DLL"; fail=1; }

exports=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' || true)
# Names in the table's own order, each with its ordinal less one.
expected='[   0] GetArchiveInfo
[   5] GetArchiveInfoW
[   1] GetFile
[   2] GetFileInfo
[   6] GetFileInfoW
[   7] GetFileW
[   3] GetPluginInfo
[   8] GetPluginInfoW
[   4] IsSupported
[   9] IsSupportedW'
actual=$(printf '%s\n' "$exports" | sed 's/^[[:space:]]*//')
if [ "$actual" != "$expected" ]; then
    echo "export names differ:"; printf '%s\n' "$actual"; fail=1
fi
base=$(printf '%s\n' "$dump" | sed -n 's/.*Ordinal Base[[:space:]]*\([0-9]*\).*/\1/p' | head -n 1)
if [ "$base" != 1 ]; then echo "ordinal base is '$base', not 1"; fail=1; fi
count=$(printf '%s\n' "$dump" | sed -n '/Export Address Table -- Ordinal Base/,/^$/p' | grep -c 'Export RVA' || true)
if [ "$count" != 10 ]; then echo "$count export addresses, not 10"; fail=1; fi
# The export directory's own name for the module.
exported_as=$(printf '%s\n' "$dump" | sed -n '/The Export Tables/,/Ordinal Base/s/^Name[[:space:]]*[0-9a-f]* \(.*\)$/\1/p')
if [ "$exported_as" != "$name" ]; then echo "the export table names the module '$exported_as'"; fail=1; fi

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for dll in $imports; do
    case $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') in
        kernel32.dll|msvcrt.dll) ;;
        *) echo "imports from $dll"; fail=1 ;;
    esac
done
printf '%s\n' "$imports" | grep -qi '^kernel32.dll$' || { echo "no KERNEL32.dll import"; fail=1; }

# The version resource, as windres reads it back out of the image.
resources=$($windres -i "$module" -O rc 2>&1) || { echo "windres cannot read the resources: $resources"; fail=1; }
for line in \
    '^1 VERSIONINFO$' \
    '^ FILEVERSION 0, 2, 0, 2$' \
    '^ PRODUCTVERSION 0, 2, 0, 2$' \
    '^ FILEOS 0x4$' \
    '^ FILETYPE 0x2$' \
    '^    BLOCK "041104b0"$' \
    "^      VALUE \"OriginalFilename\", \"$name\"\$" \
    '^      VALUE "FileVersion", "0, 2, 0, 2"$' \
    '^    VALUE "Translation", 0x411, 1200$'; do
    printf '%s\n' "$resources" | grep -q -- "$line" || { echo "version resource: no line matching $line"; fail=1; }
done
count=$(printf '%s\n' "$resources" | grep -c '^      VALUE ' || true)
if [ "$count" != 12 ]; then echo "version resource: $count strings, not 12"; fail=1; fi

[ $fail = 0 ] && echo "$name: headers, export and import tables and version resource as required"
exit $fail
