#!/bin/bash
# SPDX-License-Identifier: MIT
# The demo's own options: its usage, a usage error, and --cli's options
# reaching the command, whose output survives a reader that leaves early;
# scripts/demo's standard output is the command's alone.
#   demo_options_test.sh UPDATER_DEMO SCRIPTS_DEMO
set -u
demo=$1
script=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$("$demo" --help) && [[ $out == Usage:* ]] || fail "--help: '$out'"
err=$("$demo" --bogus 2>&1 >/dev/null)
status=$?
[ $status = 2 ] || fail "--bogus: status $status"
[ "$err" = "updater-demo: unknown option '--bogus'
Try 'updater-demo --help'." ] || fail "--bogus: '$err'"

# --json reaches the command; head leaves after one line, the downloads go on.
first=$("$demo" --cli --json 2>/dev/null | head -n 1; exit "${PIPESTATUS[0]}")
status=$?
[ $status = 0 ] || fail "--cli --json | head: status $status"
[[ $first == '{"'* ]] || fail "--cli --json: first line '$first'"

# An option updater-cli refuses is a usage error of the demo's too.
"$demo" --cli --frob >/dev/null 2>&1
status=$?
[ $status = 2 ] || fail "--cli --frob: status $status"

# scripts/demo in a copy of the tree where setup and cmake are stand-ins that
# print as the real ones do, on standard output; the demo is this one.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/bin" "$tree/build/demo/demo/Updater.app/Contents/MacOS"
cp "$script" "$tree/scripts/demo"
echo 'echo "Reading package lists... Done"' >"$tree/scripts/setup"
printf '#!/bin/sh\necho "-- Configuring done"\necho "ninja: no work to do."\n' >"$tree/bin/cmake"
chmod +x "$tree/bin/cmake"
ln -s "$(realpath "$demo")" "$tree/build/demo/demo/Updater.app/Contents/MacOS/updater-demo"
out=$(PATH="$tree/bin:$PATH" bash "$tree/scripts/demo" --cli --json 2>/dev/null)
status=$?
[ $status = 0 ] || fail "scripts/demo --cli --json: status $status"
[ -n "$out" ] || fail "scripts/demo --cli --json: no output"
stray=$(grep -v '^{"' <<<"$out")
[ -z "$stray" ] || fail "scripts/demo --cli --json: lines on stdout that are no JSON: '$stray'"

[ $failures = 0 ] && echo "demo options: all passed"
exit $((failures > 0))
