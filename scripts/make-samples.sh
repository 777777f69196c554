#!/usr/bin/env bash
# Makes one sample update file of every kind with our own fwload-image, for the demo.
# Usage: scripts/make-samples.sh FWLOAD_IMAGE_BINARY OUT_FOLDER
set -euo pipefail
image=$1
out=$2
mkdir -p "$out"
body=$(mktemp)
trap 'rm -f "$body"' EXIT

make_sample() { # size type address file
    head -c "$1" /dev/urandom >"$body"
    "$image" make --type "$2" --address "$3" "$body" "$out/$4"
}

make_sample 200000 1 0 firmware.efm
make_sample 30000 2 0x100000 voice.voi
make_sample 8192 2 0x200000 database.db
make_sample 5000 2 0x300000 radar.rd
cat >"$out/wifi.txt" <<'TXT'
# WiFi settings of the demo device
ssid=fwload-demo
channel=6
country=DE
TXT
echo "Sample update files in $out:"
ls -l "$out"
