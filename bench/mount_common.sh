# What the mount's benchmark scripts share; sourced as
#   . mount_common.sh NAME BUILD_DIR WORK_DIR
# which sets root, build (default build/native), work (default build/NAME)
# and bin, makes WORK_DIR/mnt and enters WORK_DIR.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${2:-$root/build/native}" && pwd)
work=${3:-$root/build/$1}
bin=$build/bin
mkdir -p "$work/mnt"
cd "$work"

# Prints the bytes of every file under the folder, each read once.
read_all() { find "$1" -type f -print0 | xargs -0 cat | wc -c; }
unmount() { fusermount3 -u mnt; }
