#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless (Qt's offscreen
# platform): plain, then under ASan + UBSan, then under ThreadSanitizer.
# Usage: scripts/test.sh [plain|asan|tsan ...]   (default: all three)
# The tests run in parallel (FWLOAD_TEST_JOBS, default 4): most of them wait on the
# device's timing, not on the processor, and each must pass under load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=("$@")
((${#flavours[@]} > 0)) || flavours=(plain asan tsan)

"$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for flavour in "${flavours[@]}"; do
    echo "=== $flavour: build"
    "$root/scripts/build.sh" "$flavour"
    echo "=== $flavour: test"
    ctest --test-dir "$root/build/$flavour" --output-on-failure --timeout 900 \
        --parallel "${FWLOAD_TEST_JOBS:-4}"
done
