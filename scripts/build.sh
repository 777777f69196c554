#!/usr/bin/env bash
# Configures and builds one flavour: plain (default), asan (ASan + UBSan) or tsan.
# Usage: scripts/build.sh [plain|asan|tsan]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}

case "$flavour" in
    plain) sanitize="" ;;
    asan) sanitize="address" ;;
    tsan) sanitize="thread" ;;
    *) echo "unknown flavour: $flavour (plain, asan or tsan)" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
# ccache makes rebuilds of unchanged sources (another flavour's tree, a fresh clone) cheap.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFWLOAD_SANITIZE="$sanitize" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
