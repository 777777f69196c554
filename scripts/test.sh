#!/usr/bin/env bash
# Installs what is missing, builds and runs every test headless (Qt's offscreen
# platform): plain, under ASan + UBSan and under ThreadSanitizer; the optimised release
# build, where the Debian package is built and tested; and a short run of every fuzz
# target (clang, libFuzzer under ASan + UBSan).
# Usage: scripts/test.sh [plain|asan|tsan|release|fuzz ...]   (default: all five)
# The flavours build one after another, the first in the foreground, the others at the
# lowest priority. Each flavour's tests start once its build is done and run beside the
# other flavours' tests, four at a time in each (FWLOAD_TEST_JOBS): most of them wait on
# the device's timing, not on the processor, and each must pass under that load. A
# flavour's output goes to build/FLAVOUR.test.log and is printed whole when it ends; the
# first flavour to fail stops the others and ends the script with its status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=("$@")
((${#flavours[@]} > 0)) || flavours=(plain asan tsan release fuzz)

"$root/scripts/setup.sh"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# Executions per fuzz target in the smoke run; scripts/fuzz.sh SECONDS runs a campaign.
FUZZ_SMOKE_RUNS=${FUZZ_SMOKE_RUNS:-20000}

# Each flavour builds only what it runs: the release build what the package is made of,
# the fuzz build its targets.
build_flavour() {
    case "$1" in
        release) "$root/scripts/build.sh" release fwload fwload-station fwload-sim fwload-image fwload_docs ;;
        fuzz) "$root/scripts/build.sh" fuzz fuzz_update_file fuzz_reply fuzz_worker fuzz_set_readers \
                  fwload-fuzz-seeds ;;
        *) "$root/scripts/build.sh" "$1" ;;
    esac
}

test_flavour() {
    local ctest=(ctest --test-dir "$root/build/$1" --output-on-failure --timeout 900
                 --parallel "${FWLOAD_TEST_JOBS:-4}")
    case "$1" in
        # The other flavours run the suites; the release build adds the package.
        release) "${ctest[@]}" -L package ;;
        fuzz) "$root/scripts/fuzz.sh" --runs "$FUZZ_SMOKE_RUNS" ;;
        *) "${ctest[@]}" ;;
    esac
}

build_log() { echo "$root/build/$1.build.log"; }
build_status() { echo "$root/build/$1.build.status"; }
test_log() { echo "$root/build/$1.test.log"; }
test_status() { echo "$root/build/$1.test.status"; }

# The background jobs, each a process group of its own: the build queue and each flavour's
# tests. Those still running when the script ends are stopped whole, and their temporary
# folders removed once the last of their processes is gone (a stopped fwload still records
# its run there on its way out).
queue=""
declare -A tests_of=() scratch_of=()
stop_jobs() {
    local flavour group tries stopped=()
    if [[ -n $queue ]]; then
        kill -- "-$queue" 2>/dev/null || true
    fi
    for flavour in "${!tests_of[@]}"; do
        if [[ ! -f $(test_status "$flavour") ]]; then
            kill -- "-${tests_of[$flavour]}" 2>/dev/null || true
            stopped+=("$flavour")
        fi
    done
    for flavour in "${stopped[@]}"; do
        group=${tests_of[$flavour]}
        wait "$group" 2>/dev/null || true
        for ((tries = 0; tries < 100; ++tries)); do
            kill -0 -- "-$group" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$group" 2>/dev/null || true
        rm -rf "${scratch_of[$flavour]}" || true
    done
}
trap stop_jobs EXIT

# One flavour's tests in the background, with a temporary folder of their own (as open as
# /tmp: some tests run a program as another user), since the same test may run in two
# flavours at once. The package and fuzz runs keep the processor busy rather than wait on a
# device, so they take it at the lowest priority, as the builds do.
start_tests() {
    local flavour=$1
    rm -f "$(test_status "$flavour")"
    scratch_of[$flavour]=$(mktemp -d "${TMPDIR:-/tmp}/fwload-$flavour-tests.XXXXXX")
    chmod 1777 "${scratch_of[$flavour]}"
    set -m
    (
        case "$flavour" in
            release | fuzz) renice -n 19 -p "$BASHPID" >/dev/null ;;
        esac
        status=0
        TMPDIR=${scratch_of[$flavour]} test_flavour "$flavour" </dev/null \
            >"$(test_log "$flavour")" 2>&1 || status=$?
        echo "$status" >"$(test_status "$flavour")"
    ) &
    tests_of[$flavour]=$!
    set +m
}

echo "=== ${flavours[0]}: build"
build_flavour "${flavours[0]}"
rest=("${flavours[@]:1}")
if ((${#rest[@]} > 0)); then
    # The other builds one after another, on the processor time the tests leave; a build's
    # output follows when it is done.
    for flavour in "${rest[@]}"; do
        rm -f "$(build_status "$flavour")"
    done
    set -m
    (
        renice -n 19 -p "$BASHPID" >/dev/null
        for flavour in "${rest[@]}"; do
            status=0
            build_flavour "$flavour" >"$(build_log "$flavour")" 2>&1 || status=$?
            echo "$status" >"$(build_status "$flavour")"
            ((status == 0)) || exit "$status"
        done
    ) &
    queue=$!
    set +m
fi
start_tests "${flavours[0]}"

# Until every flavour has passed: a build that is done starts its flavour's tests, and
# tests that end are printed whole; a line a minute tells what still runs.
SECONDS=0
next_word=60
waiting=("${rest[@]}")
testing=("${flavours[0]}")
while ((${#waiting[@]} + ${#testing[@]} > 0)); do
    if ((${#waiting[@]} > 0)); then
        flavour=${waiting[0]}
        status_file=$(build_status "$flavour")
        if [[ -f $status_file ]]; then
            waiting=("${waiting[@]:1}")
            echo "=== $flavour: build"
            cat "$(build_log "$flavour")"
            status=$(cat "$status_file")
            if ((status != 0)); then
                echo "=== $flavour: build FAILED (exit $status)" >&2
                exit "$status"
            fi
            echo "=== $flavour: tests started ${SECONDS} s after the first flavour's"
            start_tests "$flavour"
            testing+=("$flavour")
            continue
        elif ! kill -0 "$queue" 2>/dev/null && [[ ! -f $status_file ]]; then
            echo "=== $flavour: build ended without a word" >&2
            exit 1
        fi
    fi
    still=()
    for flavour in "${testing[@]}"; do
        status_file=$(test_status "$flavour")
        if [[ ! -f $status_file ]]; then
            if ! kill -0 "${tests_of[$flavour]}" 2>/dev/null && [[ ! -f $status_file ]]; then
                cat "$(test_log "$flavour")"
                echo "=== $flavour: tests ended without a word" >&2
                exit 1
            fi
            still+=("$flavour")
            continue
        fi
        echo "=== $flavour: test (done ${SECONDS} s after the first flavour's started)"
        cat "$(test_log "$flavour")"
        status=$(cat "$status_file")
        if ((status != 0)); then
            # A failed test may keep its folder there, to tell what went wrong.
            echo "=== $flavour: test FAILED (exit $status); its temporary folder is kept:" \
                "${scratch_of[$flavour]}" >&2
            exit "$status"
        fi
        rm -rf "${scratch_of[$flavour]}"
    done
    testing=("${still[@]}")
    if ((${#testing[@]} > 0 && SECONDS >= next_word)); then
        echo "=== tests running after ${SECONDS} s: ${testing[*]}"
        next_word=$((SECONDS + 60))
    fi
    ((${#waiting[@]} + ${#testing[@]} == 0)) || sleep 2
done
