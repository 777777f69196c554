#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless (Qt's offscreen
# platform): plain, then under ASan + UBSan, then under ThreadSanitizer, then a short run
# of every fuzz target (clang, libFuzzer under ASan + UBSan).
# Usage: scripts/test.sh [plain|asan|tsan|fuzz ...]   (default: all four)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=("$@")
((${#flavours[@]} > 0)) || flavours=(plain asan tsan fuzz)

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
    "$root/scripts/build.sh" "$flavour"
    echo "=== $flavour: test"
    ctest --test-dir "$root/build/$flavour" --output-on-failure --timeout 900
done
