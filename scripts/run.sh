#!/usr/bin/env bash
# The main job: builds both modules and shows the plug-in at work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" native
"$root/scripts/build.sh" win32
echo "built $root/build/win32/plugin/ZELPINE.SPI"
echo "built $root/build/native/plugin/libzelpine.so"
