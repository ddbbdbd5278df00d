#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs in the guest, chrooted into the host's root: the kernel benchmark.
# $1: the writable result folder.
set -u
out=$1
build=$(cd "$(dirname "$0")" && pwd)
scratch=/run/updater-bench
mkdir -p -m 700 "$scratch"
export HOME=$scratch TMPDIR=$scratch
"$build/bench_kernel" "$build/../../Updater.app/Contents/MacOS/updater-cli" \
    "$build/../../updater-bundle" > "$out/bench.log" 2>&1
status=$?
cat "$out/bench.log"
exit $status
