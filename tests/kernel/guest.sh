#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs in the guest, chrooted into the host's root: the kernel end-to-end test.
# $1: the writable result folder.
set -u
out=$1
build=$(cd "$(dirname "$0")" && pwd)   # the build folder's tests/kernel
bundle=$build/tst_kernel.app/Contents

# The host's tree is read-only here: the test writes its bundle into a tmpfs.
mount -t tmpfs tmpfs "$bundle/Resources"

scratch=/run/updater-test
mkdir -p -m 700 "$scratch"
export QT_QPA_PLATFORM=offscreen HOME=$scratch XDG_RUNTIME_DIR=$scratch TMPDIR=$scratch
export UPDATER_SIM=$build/../../updater-sim KERNEL_OUT=$out
export UPDATER_CLI=$build/../../Updater.app/Contents/MacOS/updater-cli
export LSAN_OPTIONS="suppressions=$build/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0"
"$bundle/MacOS/tst_kernel" > "$out/tst_kernel.log" 2>&1
status=$?
cat "$out/tst_kernel.log"
exit $status
