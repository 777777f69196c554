#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless (Qt's offscreen
# platform): plain, then under ASan + UBSan, then under ThreadSanitizer; then the
# optimised release build, where the Debian package is built and tested; then a short
# run of every fuzz target (clang, libFuzzer under ASan + UBSan).
# Usage: scripts/test.sh [plain|asan|tsan|release|fuzz ...]   (default: all five)
# The tests run in parallel (FWLOAD_TEST_JOBS, default 4): most of them wait on the
# device's timing, not on the processor, and each must pass under load.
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

for flavour in "${flavours[@]}"; do
    if [[ $flavour == fuzz ]]; then
        echo "=== fuzz: build and smoke run"
        "$root/scripts/fuzz.sh" --runs "$FUZZ_SMOKE_RUNS"
        continue
    fi
    echo "=== $flavour: build"
    if [[ $flavour == release ]]; then
        # What the package is made from; the suites run in the other flavours.
        "$root/scripts/build.sh" release fwload fwload-sim fwload-image fwload_docs
    else
        "$root/scripts/build.sh" "$flavour"
    fi
    echo "=== $flavour: test"
    jobs=(--parallel "${FWLOAD_TEST_JOBS:-4}")
    if [[ $flavour == release ]]; then
        # The other flavours run the suites; the release build adds the package.
        ctest --test-dir "$root/build/$flavour" --output-on-failure --timeout 900 "${jobs[@]}" -L package
    else
        ctest --test-dir "$root/build/$flavour" --output-on-failure --timeout 900 "${jobs[@]}"
    fi
done
