#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless (Qt's offscreen
# platform): plain, then under ASan + UBSan, then under ThreadSanitizer; then the
# optimised release build, where the Debian package is built and tested; then a short
# run of every fuzz target (clang, libFuzzer under ASan + UBSan).
# Usage: scripts/test.sh [plain|asan|tsan|release|fuzz ...]   (default: all five)
# The tests run in parallel (FWLOAD_TEST_JOBS, default 4): most of them wait on the
# device's timing, not on the processor, and each must pass under load. While one
# flavour's tests run, the flavours after it build at the lowest priority.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=("$@")
((${#flavours[@]} > 0)) || flavours=(plain asan tsan release fuzz)

"$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Executions per fuzz target in the smoke run; scripts/fuzz.sh SECONDS runs a campaign.
FUZZ_SMOKE_RUNS=${FUZZ_SMOKE_RUNS:-20000}

# Each flavour builds only what it runs: the release build what the package is made of,
# the fuzz build its targets.
build_flavour() {
    case "$1" in
        release) "$root/scripts/build.sh" release fwload fwload-station fwload-sim fwload-image fwload_docs ;;
        fuzz) "$root/scripts/build.sh" fuzz fuzz_update_file fuzz_reply fuzz_worker fuzz_set_readers \
                  fwload-fuzz-seeds ;;
        *) "$root/scripts/build.sh" "$1" ;;
    esac
}

test_flavour() {
    local ctest=(ctest --test-dir "$root/build/$1" --output-on-failure --timeout 900
                 --parallel "${FWLOAD_TEST_JOBS:-4}")
    case "$1" in
        # The other flavours run the suites; the release build adds the package.
        release) "${ctest[@]}" -L package ;;
        fuzz) "$root/scripts/fuzz.sh" --runs "$FUZZ_SMOKE_RUNS" ;;
        *) "${ctest[@]}" ;;
    esac
}

# The builds after the first run one after another in the background, at the lowest
# priority, on the processor time the tests leave; a flavour's tests start once its
# build is done. A build's output follows when its flavour's turn comes.
queue=""
stop_queue() {
    if [[ -n $queue ]]; then
        kill -- "-$queue" 2>/dev/null || true
    fi
}
trap stop_queue EXIT

log_of() { echo "$root/build/$1.build.log"; }
status_of() { echo "$root/build/$1.build.status"; }

echo "=== ${flavours[0]}: build"
build_flavour "${flavours[0]}"
rest=("${flavours[@]:1}")
if ((${#rest[@]} > 0)); then
    for flavour in "${rest[@]}"; do
        rm -f "$(status_of "$flavour")"
    done
    set -m # a process group of its own, stopped whole if the tests fail
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        for flavour in "${rest[@]}"; do
            status=0
            build_flavour "$flavour" >"$(log_of "$flavour")" 2>&1 || status=$?
            echo "$status" >"$(status_of "$flavour")"
            ((status == 0)) || exit "$status"
        done
    ) &
    queue=$!
    set +m
fi

for ((i = 0; i < ${#flavours[@]}; ++i)); do
    flavour=${flavours[i]}
    if ((i > 0)); then
        status_file=$(status_of "$flavour")
        while [[ ! -f $status_file ]]; do
            if ! kill -0 "$queue" 2>/dev/null && [[ ! -f $status_file ]]; then
                echo "=== $flavour: build ended without a word" >&2
                exit 1
            fi
            sleep 2
        done
        echo "=== $flavour: build"
        cat "$(log_of "$flavour")"
        status=$(cat "$status_file")
        if ((status != 0)); then
            echo "=== $flavour: build FAILED (exit $status)" >&2
            exit "$status"
        fi
    fi
    echo "=== $flavour: test"
    test_flavour "$flavour"
done
