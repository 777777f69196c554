#!/usr/bin/env bash
# Installs what is missing, builds, starts the simulated device with sample update files
# of every kind, and opens the updater window on it. Closing the window ends the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"
"$root/scripts/build.sh" plain
bin="$root/build/plain"
demo="$root/build/demo"
mkdir -p "$demo"
[[ -f "$demo/samples/firmware.efm" ]] || "$root/scripts/make-samples.sh" "$bin/tools/fwload-image/fwload-image" "$demo/samples"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "No display found: run the demo from a desktop session (or set DISPLAY)." >&2
    exit 1
fi

# A small device area (256 KiB) keeps a whole demo update under a minute.
rm -rf "$demo/device"
"$bin/sim/fwload-sim" --map "$demo/serialcomm" --out "$demo/device" --log "$demo/sim.log" \
    --block-size 4096 --block-count 64 >"$demo/sim.out" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    grep -q READY "$demo/sim.out" 2>/dev/null && break
    sleep 0.1
done

echo "Simulated device: $(cat "$demo/sim.out")"
echo "Sample files:     $demo/samples (pick them with the \"...\" buttons)"
echo "Device contents:  $demo/device (what each transfer wrote)"
FWLOAD_SERIALCOMM="$demo/serialcomm" "$bin/fwload"
