#!/usr/bin/env bash
# Configures and builds one flavour: plain (default), asan (ASan + UBSan), tsan, or fuzz
# (clang, ASan + UBSan with libFuzzer: the fuzz targets of tests/fuzz as well).
# Usage: scripts/build.sh [plain|asan|tsan|fuzz]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}

case "$flavour" in
    plain) sanitize="" ;;
    asan) sanitize="address" ;;
    tsan) sanitize="thread" ;;
    fuzz) sanitize="fuzzer" ;;
    *) echo "unknown flavour: $flavour (plain, asan, tsan or fuzz)" >&2; exit 2 ;;
esac
compiler=()
if [[ $flavour == fuzz ]]; then
    compiler=(-DCMAKE_CXX_COMPILER=clang++)
fi

build="$root/build/$flavour"
# ccache makes rebuilds of unchanged sources (another flavour's tree, a fresh clone) cheap.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFWLOAD_SANITIZE="$sanitize" "${compiler[@]}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
