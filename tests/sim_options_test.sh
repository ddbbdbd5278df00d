#!/bin/bash
# SPDX-License-Identifier: MIT
# updater-sim's own options: help, its version, and usage errors in the form
# every program shares. None of these rows serves a device.
#   sim_options_test.sh UPDATER_SIM VERSION CAPTURES_DIR
set -u
sim=$1
version=$2
captures=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# row NAME STATUS STDOUT-FIRST-LINE PROBLEM ARG...: PROBLEM is the usage
# error's, or empty for nothing on standard error.
row() {
    local name=$1 status=$2 out=$3 problem=$4 err got_out got_err got_status
    shift 4
    err=$(mktemp)
    got_out=$("$sim" "$@" 2>"$err" | head -n 1; exit "${PIPESTATUS[0]}")
    got_status=$?
    got_err=$(cat "$err")
    rm -f "$err"
    [ "$got_status" = "$status" ] || fail "$name: status $got_status"
    [ "$got_out" = "$out" ] || fail "$name: stdout '$got_out'"
    if [ -n "$problem" ]; then
        err="updater-sim: $problem
Try 'updater-sim --help'."
    else
        err=""
    fi
    [ "$got_err" = "$err" ] || fail "$name: stderr '$got_err'"
}

usage="Usage: updater-sim [options]"
row "--help" 0 "$usage" "" --help
row "-h" 0 "$usage" "" -h
row "--version" 0 "updater-sim $version" "" --version
row "-V" 0 "updater-sim $version" "" -V
row "--version wins over a usage error" 0 "updater-sim $version" "" --frob --version
# Options as typed: Qt's own message drops the dashes.
row "unknown option" 2 "" "unknown option '--frob'" --frob
row "unknown option with a value" 2 "" "unknown option '--frob'" --frob=1
row "unknown short option" 2 "" "unknown option '-x'" -x
row "option without its value" 2 "" "option '--vid' needs a value" --vid
row "stray argument" 2 "" "unexpected argument 'uhid'" uhid
row "bad value" 2 "" "bad option --vid 0xZZ" --vid 0xZZ
row "firmware version that is no bytes" 2 "" "bad option --firmware-version zz" \
    --firmware-version zz
row "--no-out-endpoint alone" 2 "" "--no-out-endpoint needs --gadget" --no-out-endpoint
row "--partial alone" 2 "" "--partial goes with --replay" --partial
row "--show with a device's option" 2 "" "--show goes alone" --show x --vid 1
capture=$captures/normal-download.capture.jsonl
row "--show" 0 "capture: format version 1, made by updater-cli 1.0, began 2026-12-15T21:44:41.910Z (UTC)" \
    "" --show "$capture"
# What zcat reads, --show reads: a capture compressed by the standard tool.
gzip -c "$capture" > "${TMPDIR:-/tmp}/sim-options.capture.jsonl.gz"
[ "$("$sim" --show "${TMPDIR:-/tmp}/sim-options.capture.jsonl.gz")" = "$("$sim" --show "$capture")" ] ||
    fail "--show reads a compressed capture as its text"
rm -f "${TMPDIR:-/tmp}/sim-options.capture.jsonl.gz"

# refused NAME STATUS ERROR ARG...: nothing on standard output, and ERROR
# alone on standard error.
refused() {
    local name=$1 status=$2 error=$3 got_out got_err got_status
    shift 3
    got_out=$("$sim" "$@" 2>"$scratch/err")
    got_status=$?
    got_err=$(cat "$scratch/err")
    [ "$got_status" = "$status" ] || fail "$name: status $got_status"
    [ -z "$got_out" ] || fail "$name: stdout '$got_out'"
    [ "$got_err" = "updater-sim: $error" ] || fail "$name: stderr '$got_err'"
}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Only a regular file within the limit is read: /dev/zero would be read for ever.
mkdir "$scratch/dir"
refused "--show a directory" 2 "$scratch/dir: not a regular file: a directory" --show "$scratch/dir"
refused "--show /dev/zero" 2 "/dev/zero: not a regular file: a character device" --show /dev/zero
truncate -s 2G "$scratch/sparse"
refused "--show 2 GiB" 2 "$scratch/sparse: larger than 64 MiB, the most a capture may be" \
    --show "$scratch/sparse"
gzip -c "$capture" | head -c 20 > "$scratch/cut.gz"
refused "--show a gzip stream cut in its first block" 2 \
    "$scratch/cut.gz: compressed: the gzip stream stops short before any text: the capture is truncated or damaged" \
    --show "$scratch/cut.gz"

# A capture without its end line: --replay names --partial; a malformed one gets no such hint.
head -n -1 "$capture" > "$scratch/no-end.jsonl"
lines=$(wc -l < "$scratch/no-end.jsonl")
refused "--replay without its end line" 2 \
    "$scratch/no-end.jsonl: line $lines: the last line is not the end line: the capture is truncated; --partial replays it up to the cut" \
    --replay "$scratch/no-end.jsonl"
printf 'hello\n' > "$scratch/hello.jsonl"
refused "--replay of no capture" 2 \
    "$scratch/hello.jsonl: line 1: not JSON: illegal value at offset 1" --replay "$scratch/hello.jsonl"

# What the file holds is printed escaped, whole and by length: a NUL ends
# nothing, an ESC or a CR reaches no terminal.
sed -e '1s/"serial":"KT-CAP"/"serial":"A\\u0000B"/' \
    -e '1s/"program":"updater-cli 1.0"/"program":"x\\u001b]0;owned\\u0007\\routcome: completed"/' \
    "$capture" > "$scratch/controls.jsonl"
"$sim" --show "$scratch/controls.jsonl" > "$scratch/out" 2>"$scratch/err"
status=$?
[ $status = 0 ] || fail "--show with control characters: status $status, stderr $(cat "$scratch/err")"
[ "$(tr -d '\n' < "$scratch/out" | tr -d '[:print:]' | wc -c)" = 0 ] ||
    fail "--show with control characters: a control character on standard output"
grep -qF 'made by x\x1b]0;owned\x07\routcome: completed, began' "$scratch/out" ||
    fail "--show with control characters: the program not escaped"
grep -qF 'serial "A\x00B"' "$scratch/out" || fail "--show with control characters: the serial"
[ "$(tail -n 1 "$scratch/out")" = "$("$sim" --show "$capture" | tail -n 1)" ] ||
    fail "--show with control characters: the output stops short"

# A write that fails is said, and is no success.
"$sim" --show "$capture" > /dev/full 2>"$scratch/err"
status=$?
[ $status = 1 ] || fail "--show to a full disk: status $status"
[ "$(cat "$scratch/err")" = "updater-sim: standard output cannot be written: No space left on device" ] ||
    fail "--show to a full disk: stderr '$(cat "$scratch/err")'"

[ $failures = 0 ] && echo "updater-sim options: all passed"
exit $((failures > 0))
