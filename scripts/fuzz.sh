#!/usr/bin/env bash
# Builds the fuzz configuration and runs each libFuzzer target for SECONDS
# (default 60), starting from a scratch copy of its committed corpus and
# regressions, with the format's dictionary: one after another, or with
# --parallel all at once, a process each. The committed files are never
# written: what a run finds stays in build/fuzz/runs/TARGET/ (corpus/ grows,
# crashes/ receives any input that breaks an invariant). Fails when any
# target finds a crash, a leak or a hang.
# usage: fuzz.sh [--parallel] [SECONDS] [TARGET...]
#   targets: archive image names roundtrip manifest
# (roundtrip starts from the archive corpus, manifest from folders unpack made)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
parallel=0
if [ "${1:-}" = --parallel ]; then
    parallel=1
    shift
fi
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(archive image names roundtrip manifest)

"$root/scripts/build.sh" fuzz

# Runs one target; its log in build/fuzz/runs/TARGET/log. The target runs
# with a temporary folder of its own, which must be empty at the end: a
# target writes no file of its own (the round trip runs in memory), so
# anything there is a fault.
run_target() {
    local target=$1 run="$root/build/fuzz/runs/$1" status=0 scratch left
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/crashes"
    local seeds=$target
    [ "$target" = roundtrip ] && seeds=archive
    for inputs in "$root/fuzz/corpus/$seeds" "$root/fuzz/regressions/$seeds" "$root/fuzz/regressions/$target"; do
        [ -d "$inputs" ] && find "$inputs" -maxdepth 1 -type f -exec cp {} "$run/corpus/" \;
    done
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelpine-fuzz-$target-XXXXXX")
    # -timeout: an input that runs this long is a hang.
    (cd "$run" && TMPDIR=$scratch "$root/build/fuzz/fuzz/zelpine_fuzz_$target" \
        -dict="$root/fuzz/zelpine.dict" -max_total_time="$seconds" -timeout=25 \
        -print_final_stats=1 -artifact_prefix="$run/crashes/" corpus > "$run/log" 2>&1) || status=$?
    left=$(find "$scratch" -mindepth 1 -maxdepth 1 | wc -l)
    if [ "$left" != 0 ]; then
        echo "fuzz $target: $left folders or files left in its temporary folder, such as" \
             "$(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%f\n' | head -n 3 | tr '\n' ' ')" >> "$run/log"
        status=1
    fi
    rm -rf "$scratch"
    return $status
}

# Prints what a finished run did; false when it failed.
report_target() {
    local target=$1 failed=$2 run="$root/build/fuzz/runs/$1"
    echo "=== fuzz $target for ${seconds} s"
    if [ "$failed" != 0 ]; then
        tail -n 60 "$run/log"
        if [ -n "$(ls -A "$run/crashes")" ]; then
            echo "fuzz $target: failed; inputs in $run/crashes/" >&2
        else
            echo "fuzz $target: failed (see the log above; no input was saved)" >&2
        fi
    fi
    grep -E '^#[0-9]+.*(DONE|INITED)' "$run/log" | tail -n 1 || true
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$run/log" || true
    [ "$failed" = 0 ]
}

status=0
if [ $parallel = 1 ]; then
    declare -A pids
    for target in "${targets[@]}"; do
        run_target "$target" &
        pids[$target]=$!
    done
    for target in "${targets[@]}"; do
        failed=0
        wait "${pids[$target]}" || failed=1
        report_target "$target" $failed || status=1
    done
else
    for target in "${targets[@]}"; do
        failed=0
        run_target "$target" || failed=1
        report_target "$target" $failed || status=1
    done
fi
exit $status
