#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that what a user gets works:
# the programs run from there, and the desktop entries, icons, manual pages, sample udev
# rule, AppStream metadata, bash completion and the JSON events' schema are in their
# places.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

for program in fwload fwload-station fwload-sim fwload-image; do
    [[ -x "$prefix/bin/$program" ]] || { echo "missing bin/$program"; exit 1; }
done
for icon in fwload org.example.fwload.station; do
    [[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ]] || { echo "missing icon $icon"; exit 1; }
done
for page in fwload fwload-station fwload-image fwload-sim; do
    [[ -f "$prefix/share/man/man1/$page.1.gz" ]] || { echo "missing manual page $page.1"; exit 1; }
done
[[ -f "$prefix/share/doc/fwload/examples/70-fwload.rules" ]] || { echo "missing udev rule"; exit 1; }
[[ -f "$prefix/share/doc/fwload/fwload-events.schema.json" ]] || { echo "missing the JSON events schema"; exit 1; }
"$prefix/bin/fwload" --version | grep -q "^fwload " || { echo "fwload --version"; exit 1; }
QT_QPA_PLATFORM=offscreen "$prefix/bin/fwload-station" --version >/dev/null ||
    { echo "fwload-station --version"; exit 1; }
for app in org.example.fwload org.example.fwload.station; do
    # Not a word from the validator, not even a hint.
    complaints=$(desktop-file-validate "$prefix/share/applications/$app.desktop" 2>&1) ||
        { echo "$complaints"; exit 1; }
    [[ -z $complaints ]] || { echo "$complaints"; exit 1; }
    appstreamcli validate --no-net "$prefix/share/metainfo/$app.metainfo.xml" >/dev/null ||
        { echo "AppStream metadata $app does not validate"; exit 1; }
done
[[ -f "$prefix/share/bash-completion/completions/fwload" ]] || { echo "missing completion"; exit 1; }

"$prefix/bin/fwload-sim" --help | grep -q -- "--map"

head -c 3000 /dev/urandom >"$prefix/body"
"$prefix/bin/fwload-image" make --type 2 --address 0x200000 "$prefix/body" "$prefix/sample.db"
"$prefix/bin/fwload-image" info "$prefix/sample.db" | grep -q "verdict: accepted"
if "$prefix/bin/fwload-image" info --kind firmware "$prefix/sample.db" >/dev/null; then
    echo "a data image was accepted as firmware"
    exit 1
fi
echo "installed programs, desktop entries and icons: OK"
