#!/usr/bin/env bash
# Soak: 50 consecutive whole updates in one process against one simulated device, each
# byte-exact; afterwards the process holds no more descriptors and threads than after the
# second. Minutes long, so not part of scripts/test.sh.
# Usage: scripts/soak.sh [plain|asan|tsan]   (FWLOAD_SOAK_RUNS=N for another count)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}

"$root/scripts/build.sh" "$flavour"
export QT_QPA_PLATFORM=offscreen
exec "$root/build/$flavour/tests/e2e/e2e_soak"
