#!/usr/bin/env bash
# Sources fwload's bash completion and asks it for completions as bash does on Tab:
# COMP_WORDS split at blanks and at '=', the cursor at the end of the last word.
# Each case's candidates must be exactly the expected ones, in a scratch folder of update
# files, a stand-in /sys/class/tty, /dev/serial/by-id and serial-port map file.
set -uo pipefail
completion=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Update files of every kind, in several letter cases, and files that only look alike.
mkdir -p "$scratch/files/sub" "$scratch/files/old.EFM.d"
cd "$scratch/files"
touch fw.EFM low.efm Mixed.Efm "with space.EFM" fw.EFM.orig voice.VOI v.voi data.DB data.db \
    data.dbx radar.RD wifi.txt WIFI.TXT notes.txt.bak sub/inner.EFM sub/inner.VOI

# A sysfs tty class: two cdc_acm ports, a UART, a virtual console.
tty="$scratch/tty"
mkdir -p "$scratch/drivers/cdc_acm" "$scratch/drivers/serial8250"
for name in ttyACM0 ttyACM1 ttyS0 tty1; do mkdir -p "$tty/$name/device"; done
ln -s "$scratch/drivers/cdc_acm" "$tty/ttyACM0/device/driver"
ln -s "$scratch/drivers/cdc_acm" "$tty/ttyACM1/device/driver"
ln -s "$scratch/drivers/serial8250" "$tty/ttyS0/device/driver"
byid="$scratch/by-id"
mkdir -p "$byid"
ln -s ../../ttyACM0 "$byid/usb-Maker_PX41DN_0001-if00"
# A map file as fwload-sim writes it, with a value of another driver, a blank line and a
# Windows line end.
printf '%s\n' '\Device\USBSER000=/dev/pts/7' '\Device\Serial0=ttyS4' '' \
    '\Device\USBSER001=ttyACM5'$'\r' >"$scratch/map"

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion"; exit 1; }
_fwload_tty_class_dir=$tty
_fwload_by_id_dir=$byid
[[ $(complete -p fwload) == "complete -F _fwload fwload" ]] ||
    { echo "fwload's completion is not registered: $(complete -p fwload 2>&1)"; exit 1; }

all_options="--check;--database;--firmware;--help;--history;--json;--limit;--list;--no-history;"\
"--port;--probe;--radar;--repeat;--udev-rule;--version;--voice;--wait;--wifi"
link="$byid/usb-Maker_PX41DN_0001-if00"

# name | map (file: FWLOAD_SERIALCOMM names the map file; sysfs: unset) | the command line
# up to the cursor | the candidates, sorted, separated by ';'
cases=(
    "every option|sysfs|fwload |$all_options"
    "options by prefix|sysfs|fwload --fi|--firmware"
    "history options|sysfs|fwload --no|--no-history"
    "udev rule|sysfs|fwload --ud|--udev-rule"
    "an option given is not offered again|sysfs|fwload --firmware fw.EFM --w|--wait;--wifi"
    "firmware, any letter case|sysfs|fwload --firmware |Mixed.Efm;fw.EFM;low.efm;old.EFM.d;sub;with space.EFM"
    "voice|sysfs|fwload --voice |old.EFM.d;sub;v.voi;voice.VOI"
    "database|sysfs|fwload --database |data.DB;data.db;old.EFM.d;sub"
    "radar|sysfs|fwload --radar |old.EFM.d;radar.RD;sub"
    "wifi|sysfs|fwload --wifi |WIFI.TXT;old.EFM.d;sub;wifi.txt"
    "file by prefix|sysfs|fwload --firmware f|fw.EFM"
    "file in a folder|sysfs|fwload --voice sub/|sub/inner.VOI"
    "file after =|sysfs|fwload --firmware=|Mixed.Efm;fw.EFM;low.efm;old.EFM.d;sub;with space.EFM"
    "file after = by prefix|sysfs|fwload --radar=r|radar.RD"
    "kind after another|sysfs|fwload --voice v.voi --wifi w|wifi.txt"
    "seconds are not files|sysfs|fwload --wait |"
    "a limit is not a file|sysfs|fwload --history --limit |"
    "ports from sysfs and by-id|sysfs|fwload --port |/dev/ttyACM0;/dev/ttyACM1;$link"
    "ports by prefix|sysfs|fwload --port /dev/tty|/dev/ttyACM0;/dev/ttyACM1"
    "port after =|sysfs|fwload --port=$byid/usb|$link"
    "ports from the map file|file|fwload --port |/dev/pts/7;/dev/ttyACM5;$link"
    "port with the window's flags|file|fwload --firmware fw.EFM --port /dev/p|/dev/pts/7"
)

# The words bash gives a completion function: blanks separate words, '=' is a word of
# its own; a line ending in a blank has an empty word at the cursor.
split_words() {
    local line=$1 word piece
    words=()
    for word in $line; do
        while [[ $word == *=* ]]; do
            piece=${word%%=*}
            [[ -n $piece ]] && words+=("$piece")
            words+=("=")
            word=${word#*=}
        done
        [[ -n $word ]] && words+=("$word")
    done
    [[ $line == *" " ]] && words+=("")
}

failures=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name map line expected <<<"$entry"
    # File names with blanks: the table writes them whole; only the cursor's word matters.
    split_words "${line//with space/with_space}"
    words=("${words[@]//with_space/with space}")
    if [[ $map == file ]]; then export FWLOAD_SERIALCOMM="$scratch/map"; else unset FWLOAD_SERIALCOMM; fi
    COMP_WORDS=("${words[@]}")
    COMP_CWORD=$((${#words[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _fwload fwload "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ';')
    want=$(tr ';' '\n' <<<"$expected" | LC_ALL=C sort | paste -sd ';')
    if [[ $got != "$want" ]]; then
        echo "FAIL $name: '$line'"
        echo "  expected: $want"
        echo "  got:      $got"
        failures=$((failures + 1))
    fi
done
echo "${#cases[@]} cases, $failures failed"
((failures == 0))
