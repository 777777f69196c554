#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and checks
# what a user of the package gets: the three programs run, the desktop entry, the icon,
# the AppStream metadata, the bash completion, the manual pages and the sample udev rule
# are in place, the runtime dependencies are declared, the metadata validates, and lintian
# finds neither an error nor a warning.
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/fwload_*.deb)
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

fail() { echo "package: $*"; exit 1; }
for path in usr/bin/fwload usr/bin/fwload-image usr/bin/fwload-sim; do
    [[ -x "$root/$path" ]] || fail "missing $path"
done
for path in usr/share/applications/org.example.fwload.desktop \
            usr/share/metainfo/org.example.fwload.metainfo.xml \
            usr/share/bash-completion/completions/fwload \
            usr/share/icons/hicolor/scalable/apps/fwload.svg \
            usr/share/man/man1/fwload.1.gz usr/share/man/man1/fwload-image.1.gz \
            usr/share/man/man1/fwload-sim.1.gz \
            usr/share/doc/fwload/copyright usr/share/doc/fwload/changelog.gz \
            usr/share/doc/fwload/examples/70-fwload.rules \
            usr/share/doc/fwload/fwload-events.schema.json; do
    [[ -f "$root/$path" ]] || fail "missing $path"
done

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6 libqt6dbus6 libudev1 libsqlite3-0 libnettle8 libstdc++6; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# A Wayland session runs the window natively only with Qt's wayland plugin; without it,
# through XWayland.
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland: $recommends"

"$root/usr/bin/fwload" --version | grep -qx "fwload [0-9.]*" || fail "fwload --version"
"$root/usr/bin/fwload-sim" --help | grep -q -- "--map" || fail "fwload-sim --help"
head -c 3000 /dev/urandom >"$scratch/body"
"$root/usr/bin/fwload-image" make --type 1 --address 0 "$scratch/body" "$scratch/fw.EFM"
"$root/usr/bin/fwload-image" info "$scratch/fw.EFM" | grep -q "verdict: accepted" ||
    fail "fwload-image info"
# The manual pages are valid roff.
for page in $(command -v groff >/dev/null && echo fwload fwload-image fwload-sim); do
    warnings=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$page.1: $warnings"
done

bash -c 'source "$1" && complete -p fwload' _ "$root/usr/share/bash-completion/completions/fwload" \
    >/dev/null || fail "the completion does not register for fwload"

# The metadata validates as a software centre reads it, names the package's own desktop
# entry, programs and version, and shows screenshots that are in docs/.
metainfo="$root/usr/share/metainfo/org.example.fwload.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream" 2>&1 ||
    fail "appstreamcli: $(cat "$scratch/appstream")"
desktop-file-validate "$root/usr/share/applications/org.example.fwload.desktop" ||
    fail "desktop-file-validate"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[[ -f "$root/usr/share/applications/$launchable" ]] || fail "launchable $launchable not installed"
provided=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo" | sort | tr '\n' ' ')
installed=$(ls "$root/usr/bin" | sort | tr '\n' ' ')
[[ $provided == "$installed" ]] || fail "metainfo provides '$provided', the package has '$installed'"
released=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -1)
[[ $released == "$(dpkg-deb -f "$deb" Version)" ]] ||
    fail "metainfo's release $released is not the package's version"
for shot in $(sed -n 's|.*<image [^>]*>https://[^<]*/docs/\([^<]*\)</image>.*|\1|p' "$metainfo"); do
    [[ -f "$source/docs/$shot" ]] || fail "screenshot $shot is not in docs/"
done
[[ $(grep -c "<image " "$metainfo") -eq $(ls "$source"/docs/*.png | wc -l) ]] ||
    fail "not every screenshot in docs/ is in the metadata, or one is not from docs/"

lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
    fail "lintian: $(cat "$scratch/lintian")"
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
