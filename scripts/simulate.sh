#!/usr/bin/env bash
# Builds the plain flavour and plays whole updates under virtual time: the real download
# worker against the simulated device, each run checked against the invariants.
# Usage: scripts/simulate.sh [SEEDS [FROM]]   (default 1000000 seeds from 1)
#        scripts/simulate.sh --seed S         replay one run and print its trace
# The seeds are shared out among the cores (FWLOAD_SIMULATE_JOBS, default nproc); each
# share reports its own rate on one core. Exits with failure on any violation.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" plain >/dev/null
simulate="$root/build/plain/tests/simulation/fwload-simulate"

if [[ ${1:-} == --seed ]]; then
    exec "$simulate" --seed "${2:?--seed needs a number}"
fi

seeds=${1:-1000000}
from=${2:-1}
jobs=${FWLOAD_SIMULATE_JOBS:-$(nproc)}
share=$(((seeds + jobs - 1) / jobs))
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

pids=()
for ((job = 0; job < jobs; job++)); do
    start=$((from + job * share))
    count=$((seeds - job * share < share ? seeds - job * share : share))
    ((count > 0)) || break
    "$simulate" --seeds "$count" --from "$start" --quiet >"$logs/$job.log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
cat "$logs"/*.log
exit "$status"
