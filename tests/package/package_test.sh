#!/usr/bin/env bash
# Builds the Debian package from a build tree, unpacks it into a scratch root and checks
# what a user of the package gets: the programs run (the updater, the station, the image
# tool and the simulator), the desktop entries, the icons, the AppStream metadata, the
# bash completion, the manual pages and the sample udev rule are in place, the runtime
# dependencies are declared, no test code is in the programs, the desktop entries and the
# metadata validate, and lintian finds neither an error nor a warning.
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
for path in usr/bin/fwload usr/bin/fwload-station usr/bin/fwload-image usr/bin/fwload-sim; do
    [[ -x "$root/$path" ]] || fail "missing $path"
done
for path in usr/share/applications/org.example.fwload.desktop \
            usr/share/applications/org.example.fwload.station.desktop \
            usr/share/metainfo/org.example.fwload.metainfo.xml \
            usr/share/metainfo/org.example.fwload.station.metainfo.xml \
            usr/share/bash-completion/completions/fwload \
            usr/share/icons/hicolor/scalable/apps/fwload.svg \
            usr/share/icons/hicolor/scalable/apps/org.example.fwload.station.svg \
            usr/share/man/man1/fwload.1.gz usr/share/man/man1/fwload-station.1.gz \
            usr/share/man/man1/fwload-image.1.gz usr/share/man/man1/fwload-sim.1.gz \
            usr/share/doc/fwload/copyright usr/share/doc/fwload/changelog.gz \
            usr/share/doc/fwload/examples/70-fwload.rules \
            usr/share/doc/fwload/fwload-events.schema.json; do
    [[ -f "$root/$path" ]] || fail "missing $path"
done

depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6 libqt6dbus6 libudev1 libsqlite3-0 libnettle8 libsodium23 libpq5 libstdc++6; do
    [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# A Wayland session runs the window natively only with Qt's wayland plugin; without it,
# through XWayland.
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ $recommends == *qt6-wayland* ]] || fail "Recommends lacks qt6-wayland: $recommends"
suggests=$(dpkg-deb -f "$deb" Suggests)
[[ $suggests == *postgresql-client* ]] || fail "Suggests lacks postgresql-client: $suggests"

"$root/usr/bin/fwload" --version | grep -qx "fwload [0-9.]*" || fail "fwload --version"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/fwload-station" --version |
    grep -qF "$(dpkg-deb -f "$deb" Version)" || fail "fwload-station --version"
"$root/usr/bin/fwload-sim" --help | grep -q -- "--map" || fail "fwload-sim --help"
head -c 3000 /dev/urandom >"$scratch/body"
"$root/usr/bin/fwload-image" make --type 1 --address 0 "$scratch/body" "$scratch/fw.EFM"
"$root/usr/bin/fwload-image" info "$scratch/fw.EFM" | grep -q "verdict: accepted" ||
    fail "fwload-image info"
# No test code ships: no program names one of the tests' variables (FWLOAD_TEST_...), and
# the programs as built hold nothing of what only tests link (afx_test.h, automation_test.h).
for program in "$root"/usr/bin/*; do
    ! grep -q FWLOAD_TEST_ "$program" || fail "$(basename "$program") names FWLOAD_TEST_"
done
test_only=$(sed -n 's/^[A-Za-z].* \**\([A-Za-z_]*\)(.*);$/\1/p' \
    "$source/platform/afx/automation_test.h" | paste -sd'|')
[[ -n $test_only ]] || fail "no function read from automation_test.h"
for program in fwload fwload-station; do
    held=$(nm -C --defined-only "$build/$program" | cut -d' ' -f3- |
        grep -E "^(afxtest::|automation::($test_only|TemplateItemWidgetOf)\()" || true)
    [[ -z $held ]] || fail "$program holds test code: $held"
done
# Every program has a manual page, and each is valid roff.
for program in $(ls "$root/usr/bin"); do
    [[ -f "$root/usr/share/man/man1/$program.1.gz" ]] || fail "$program has no manual page"
done
for page in $(command -v groff >/dev/null && ls "$root/usr/bin"); do
    warnings=$(zcat "$root/usr/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
    [[ -z $warnings ]] || fail "$page.1: $warnings"
done

bash -c 'source "$1" && complete -p fwload' _ "$root/usr/share/bash-completion/completions/fwload" \
    >/dev/null || fail "the completion does not register for fwload"

# Each desktop entry validates, runs a program of the package and shows an icon of the
# package.
for entry in "$root"/usr/share/applications/*.desktop; do
    name=$(basename "$entry")
    desktop-file-validate "$entry" >"$scratch/desktop" 2>&1 || true
    [[ ! -s $scratch/desktop ]] || fail "desktop-file-validate $name: $(cat "$scratch/desktop")"
    exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [[ -x "$root/usr/bin/$exec" ]] || fail "$name runs $exec, which is not in the package"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]] ||
        fail "$name shows the icon $icon, which is not in the package"
done

# The metadata validates as a software centre reads it, names the package's own desktop
# entries, programs and version, and shows screenshots that are in docs/. Between them,
# the components provide every program of the package and show every screenshot in docs/.
provided=""
shots=0
for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
    name=$(basename "$metainfo")
    appstreamcli validate --no-net --pedantic "$metainfo" >"$scratch/appstream" 2>&1 ||
        fail "appstreamcli $name: $(cat "$scratch/appstream")"
    id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
    [[ $name == "$id.metainfo.xml" ]] || fail "$name holds the component $id"
    launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
    [[ $launchable == "$id.desktop" ]] || fail "$name launches $launchable, not $id.desktop"
    [[ -f "$root/usr/share/applications/$launchable" ]] || fail "launchable $launchable not installed"
    provided+=$(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo")$'\n'
    released=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -1)
    [[ $released == "$(dpkg-deb -f "$deb" Version)" ]] ||
        fail "$name: its release $released is not the package's version"
    for shot in $(sed -n 's|.*<image [^>]*>https://[^<]*/docs/\([^<]*\)</image>.*|\1|p' "$metainfo"); do
        [[ -f "$source/docs/$shot" ]] || fail "$name: screenshot $shot is not in docs/"
    done
    shots=$((shots + $(grep -c "<image " "$metainfo")))
done
provided=$(sort <<<"$provided" | sed '/^$/d' | tr '\n' ' ')
installed=$(ls "$root/usr/bin" | sort | tr '\n' ' ')
[[ $provided == "$installed" ]] || fail "the metadata provides '$provided', the package has '$installed'"
[[ $shots -eq $(ls "$source"/docs/*.png | wc -l) ]] ||
    fail "not every screenshot in docs/ is in the metadata, or one is not from docs/"

lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 ||
    fail "lintian: $(cat "$scratch/lintian")"
echo "package $(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
