#!/bin/bash
# SPDX-License-Identifier: MIT
# The demo's own options: its usage, a usage error, and --cli's options
# reaching the command, whose output survives a reader that leaves early.
#   demo_options_test.sh UPDATER_DEMO
set -u
demo=$1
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

[ $failures = 0 ] && echo "demo options: all passed"
exit $((failures > 0))
