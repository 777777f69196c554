#!/usr/bin/env bash
# Configures and builds one flavour: plain (default), asan (ASan + UBSan), tsan, release
# (optimised as a package is built; the benchmarks and the package test run there), or
# fuzz (clang, ASan + UBSan with libFuzzer: the fuzz targets of tests/fuzz as well).
# Warnings are errors in all of them.
# Usage: scripts/build.sh [plain|asan|tsan|release|fuzz] [TARGET ...]   (default: all targets)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-plain}
shift || true
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done

build_type=RelWithDebInfo
# The benchmarks measure optimised code: a sanitizer flavour leaves them out.
benchmarks=OFF
# Under a sanitizer: -O1, as the sanitizers advise, and line tables only, which is all
# their reports show; either halves the compile time of -O2 -g.
sanitizer_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
flags=()
compiler=()
case "$flavour" in
    plain) sanitize="" benchmarks=ON ;;
    asan) sanitize="address" flags=("${sanitizer_flags[@]}") ;;
    tsan) sanitize="thread" flags=("${sanitizer_flags[@]}") ;;
    release) sanitize="" build_type=Release benchmarks=ON ;;
    fuzz) sanitize="fuzzer" flags=("${sanitizer_flags[@]}") compiler=(-DCMAKE_CXX_COMPILER=clang++) ;;
    *) echo "unknown flavour: $flavour (plain, asan, tsan, release or fuzz)" >&2; exit 2 ;;
esac

build="$root/build/$flavour"
# ccache makes rebuilds of unchanged sources (another flavour's tree, a fresh clone) cheap.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    -DFWLOAD_SANITIZE="$sanitize" -DFWLOAD_WERROR=ON \
    -DFWLOAD_BENCHMARKS="$benchmarks" "${flags[@]}" "${compiler[@]}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
