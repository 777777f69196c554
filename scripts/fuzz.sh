#!/usr/bin/env bash
# Builds the fuzz flavour and runs every fuzz target of tests/fuzz on its corpus.
# Usage: scripts/fuzz.sh [SECONDS]      a campaign of SECONDS per target (default 3600)
#        scripts/fuzz.sh --runs N       a bounded run of N executions per target (the CI smoke)
# New inputs go to build/fuzz/corpus/<target>; a crash or failed check leaves its input in
# build/fuzz/findings/ and ends the script with failure. The seeds in tests/fuzz/corpus
# are rewritten from our own generator first; findings worth keeping belong there too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=(-max_total_time="${1:-3600}")
if [[ ${1:-} == --runs ]]; then
    limit=(-runs="${2:?--runs needs a count}")
fi

"$root/scripts/setup.sh"
# Only what the campaign runs: the suites run in the other flavours.
"$root/scripts/build.sh" fuzz fuzz_update_file fuzz_reply fuzz_worker fuzz_set_readers \
    fwload-fuzz-seeds
build="$root/build/fuzz"
"$build/tests/fuzz/fwload-fuzz-seeds" "$root/tests/fuzz/corpus"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# target, longest input: update files need room for the 1024-byte header and a body;
# a reply input makes long deliveries by repetition; a world is drawn from a few hundred
# bytes of choices; a set's three texts are a few hundred bytes each.
targets=("update_file 8192" "reply 4096" "worker 512" "set_readers 4096")
findings="$build/findings"
mkdir -p "$findings"

# One target: its log, and its exit status in a file beside it.
run_target() {
    local target=$1 maxLen=$2
    local corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    local status=0 start=$SECONDS
    nice "$build/tests/fuzz/fuzz_$target" "${limit[@]}" -max_len="$maxLen" -print_final_stats=1 \
        -artifact_prefix="$findings/$target-" "$corpus" "$root/tests/fuzz/corpus/$target" \
        >"$build/fuzz_$target.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$build/fuzz_$target.status"
}

# A bounded run gives the targets the processor together; a campaign takes them in turn,
# each with the whole machine for its time.
pids=()
for entry in "${targets[@]}"; do
    read -r target maxLen <<<"$entry"
    echo "=== fuzz_$target: ${limit[*]}"
    if [[ ${1:-} == --runs ]]; then
        run_target "$target" "$maxLen" &
        pids+=($!)
    else
        run_target "$target" "$maxLen"
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid"
done

failed=0
for entry in "${targets[@]}"; do
    read -r target _ <<<"$entry"
    log="$build/fuzz_$target.log"
    read -r status seconds <"$build/fuzz_$target.status"
    if ((status != 0)); then
        tail -n 40 "$log"
        echo "=== fuzz_$target: FAILED (exit $status); full output in $log" >&2
        failed=$status
        continue
    fi
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$log"
    echo "=== fuzz_$target: passed in $seconds s"
done
exit "$failed"
