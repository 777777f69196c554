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
    data.dbx radar.RD wifi.txt WIFI.TXT notes.txt.bak sub/inner.EFM sub/inner.VOI \
    set.json set.json.minisig maker.pub maker.key
# Names that mean something to the shell: a pattern that matches fw.EFM, a substitution.
touch 'f[w].EFM' 'r$(touch pwned).RD'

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
# Port names to be offered as they are, never evaluated: substitutions, a variable, blanks
# and quotes.
printf '%s\n' '\Device\USBSER000=/dev/x$(touch pwned)' '\Device\USBSER001=/dev/y`touch pwned`' \
    '\Device\USBSER002=/dev/z$HOME' >"$scratch/odd-map"
odd_byid="$scratch/odd-by-id"
mkdir -p "$odd_byid"
ln -s ../../ttyACM0 "$odd_byid/usb-My GPS 01"
ln -s ../../ttyACM0 "$odd_byid/usb-Bob's \"GPS\""

# shellcheck source=/dev/null
source "$completion" || { echo "cannot source $completion"; exit 1; }
_fwload_tty_class_dir=$tty
_fwload_by_id_dir=$byid
[[ $(complete -p fwload) == "complete -F _fwload fwload" ]] ||
    { echo "fwload's completion is not registered: $(complete -p fwload 2>&1)"; exit 1; }

all_options="--check;--database;--doctor;--files-only;--firmware;--help;--history;--json;--key;"\
"--limit;--list;--no-history;--port;--probe;--radar;--repeat;--require-signed;--serial;--set;"\
"--site;--site-init;--site-sync;--udev-rule;"\
"--version;--voice;--wait;--wifi"
link="$byid/usb-Maker_PX41DN_0001-if00"
# A port as it is put on the line: quoted, so that the shell reads back the name and runs
# nothing in it.
q() { printf '%q' "$1"; }

# name | map (file: FWLOAD_SERIALCOMM names the map file; sysfs: unset; odd: the odd map
# and by-id links) | the command line up to the cursor, '\ ' a blank within a word | the
# candidates, sorted, separated by ';'
cases=(
    "every option|sysfs|fwload |$all_options"
    "options by prefix|sysfs|fwload --fi|--files-only;--firmware"
    "history options|sysfs|fwload --no|--no-history"
    "udev rule|sysfs|fwload --ud|--udev-rule"
    "doctor|sysfs|fwload --do|--doctor"
    "doctor's port|sysfs|fwload --doctor --port |/dev/ttyACM0;/dev/ttyACM1;$link"
    "an option given is not offered again|sysfs|fwload --firmware fw.EFM --w|--wait;--wifi"
    "firmware, any letter case|sysfs|fwload --firmware |Mixed.Efm;f[w].EFM;fw.EFM;low.efm;old.EFM.d;sub;with space.EFM"
    "voice|sysfs|fwload --voice |old.EFM.d;sub;v.voi;voice.VOI"
    "database|sysfs|fwload --database |data.DB;data.db;old.EFM.d;sub"
    "radar|sysfs|fwload --radar |old.EFM.d;r\$(touch pwned).RD;radar.RD;sub"
    "wifi|sysfs|fwload --wifi |WIFI.TXT;old.EFM.d;sub;wifi.txt"
    "a set's manifest|sysfs|fwload --set |old.EFM.d;set.json;sub"
    "a public key, again|sysfs|fwload --key a.pub --k|--key"
    "a public key|sysfs|fwload --set set.json --key |maker.pub;old.EFM.d;sub"
    "file by prefix|sysfs|fwload --firmware f|f[w].EFM;fw.EFM"
    "file by a pattern's prefix|sysfs|fwload --firmware f[|f[w].EFM"
    "file by a quoted prefix|sysfs|fwload --firmware with\\ s|with space.EFM"
    "file in a folder|sysfs|fwload --voice sub/|sub/inner.VOI"
    "file after =|sysfs|fwload --firmware=|Mixed.Efm;f[w].EFM;fw.EFM;low.efm;old.EFM.d;sub;with space.EFM"
    "file after = by prefix|sysfs|fwload --radar=r|r\$(touch pwned).RD;radar.RD"
    "kind after another|sysfs|fwload --voice v.voi --wifi w|wifi.txt"
    "seconds are not files|sysfs|fwload --wait |"
    "a limit is not a file|sysfs|fwload --history --limit |"
    "ports from sysfs and by-id|sysfs|fwload --port |/dev/ttyACM0;/dev/ttyACM1;$link"
    "ports by prefix|sysfs|fwload --port /dev/tty|/dev/ttyACM0;/dev/ttyACM1"
    "port after =|sysfs|fwload --port=$byid/usb|$link"
    "ports from the map file|file|fwload --port |/dev/pts/7;/dev/ttyACM5;$link"
    "port with the window's flags|file|fwload --firmware fw.EFM --port /dev/p|/dev/pts/7"
    "odd port names, quoted|odd|fwload --port |$(q '/dev/x$(touch pwned)');$(q '/dev/y`touch pwned`');$(q '/dev/z$HOME');$(q "$odd_byid/usb-Bob's \"GPS\"");$(q "$odd_byid/usb-My GPS 01")"
    "odd port by a quoted prefix|odd|fwload --port /dev/x\\\$|$(q '/dev/x$(touch pwned)')"
    "odd port with a blank, quoted|odd|fwload --port $odd_byid/usb-My\\ G|$(q "$odd_byid/usb-My GPS 01")"
    # Within a quote the user opened, readline quotes the name as it inserts it.
    "odd port in single quotes|odd|fwload --port '$odd_byid/usb-B|$odd_byid/usb-Bob's \"GPS\""
)

# The words bash gives a completion function: blanks separate words, '=' is a word of
# its own; a line ending in a blank has an empty word at the cursor.
split_words() {
    local line=${1//\\ /$'\1'} word piece
    words=()
    for word in $line; do
        word=${word//$'\1'/\\ }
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
    _fwload_by_id_dir=$byid
    case $map in
    file) export FWLOAD_SERIALCOMM="$scratch/map" ;;
    odd) export FWLOAD_SERIALCOMM="$scratch/odd-map" _fwload_by_id_dir=$odd_byid ;;
    *) unset FWLOAD_SERIALCOMM ;;
    esac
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
# Nothing in a name was run.
if [[ -e $scratch/files/pwned ]]; then
    echo "FAIL a name's command substitution was run"
    failures=$((failures + 1))
fi
echo "${#cases[@]} cases, $failures failed"
((failures == 0))
