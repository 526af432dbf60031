#!/usr/bin/env bash
# Builds the fuzz configuration and runs each libFuzzer target for SECONDS
# (default 60), starting from a scratch copy of its committed corpus and
# regressions, with the format's dictionary. The committed files are never
# written: what a run finds stays in build/fuzz/runs/TARGET/ (corpus/ grows,
# crashes/ receives any input that breaks an invariant). Fails when any
# target finds a crash, a leak or a hang.
# usage: fuzz.sh [SECONDS] [TARGET...]   targets: archive image names roundtrip
# (roundtrip starts from the archive corpus)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(archive image names roundtrip)

"$root/scripts/build.sh" fuzz

status=0
for target in "${targets[@]}"; do
    run="$root/build/fuzz/runs/$target"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/crashes"
    seeds=$target
    [ "$target" = roundtrip ] && seeds=archive
    for inputs in "$root/fuzz/corpus/$seeds" "$root/fuzz/regressions/$seeds" "$root/fuzz/regressions/$target"; do
        [ -d "$inputs" ] && find "$inputs" -maxdepth 1 -type f -exec cp {} "$run/corpus/" \;
    done
    echo "=== fuzz $target for ${seconds} s"
    # -timeout: an input that runs this long is a hang.
    if ! (cd "$run" && "$root/build/fuzz/fuzz/zelpine_fuzz_$target" \
            -dict="$root/fuzz/zelpine.dict" -max_total_time="$seconds" -timeout=25 \
            -print_final_stats=1 -artifact_prefix="$run/crashes/" corpus > "$run/log" 2>&1); then
        status=1
        tail -n 60 "$run/log"
        echo "fuzz $target: failed; inputs in $run/crashes/" >&2
    fi
    grep -E '^#[0-9]+.*(DONE|INITED)' "$run/log" | tail -n 1 || true
    grep -E 'stat::(number_of_executed_units|average_exec_per_sec)' "$run/log" || true
done
exit $status
