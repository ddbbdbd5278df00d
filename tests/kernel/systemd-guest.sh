#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs in the systemd guest (systemd as PID 1 over an overlay of the host's
# root, Debian's udev beside it) as a service of its own: installs the
# package and works the station as an operator would, through systemctl and
# the journal, against devices served as USB gadgets (a uhid device has no
# USB parent, so no USB ids for the package's udev rule to match).
#   systemd-guest.sh RESULT_DIR PACKAGE
set -u
out=$1
deb=$2
build=$(cd "$(dirname "$0")/../.." && pwd)
sim=$build/updater-sim
unit=updater-station@line1
app=/srv/updates/line1/Updater.app
export ASAN_OPTIONS=detect_leaks=0 # the test tree's updater-sim runs under the sanitizers
failures=0
start=$(date +%s)

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
note() { echo "systemd guest: $*"; }
journal() { journalctl -q -u "$unit" -o cat --no-pager; }
prop() { systemctl show -P "$1" "$unit"; }
# Waits up to $1 seconds for the command that follows to succeed.
within() {
    local limit=$(($(date +%s) + $1))
    shift
    until "$@"; do
        [ "$(date +%s)" -lt "$limit" ] || return 1
        sleep 0.2
    done
}
# The station's JSON objects about device $1 of event $2 (their keys come sorted).
events() { journal | grep "\"event\":\"$2\"" | grep "\"serial\":\"$1\""; }
has_result() { events "$1" result | grep -q "\"result\":\"$2\""; }
downloading() { events "$1" phase | grep -q '"phase":"download"'; }
# Serves device $1 (its serial), with the further updater-sim options, for
# the package's pair (package_test.sh: two sections of 4 KiB).
plug() {
    local serial=$1
    shift
    "$sim" --gadget --vid 0x1234 --pid 0x5678 --serial "$serial" --flash-base 0x08000000 \
        --flash-size 0x2000 --flash-dump "/run/$serial.flash" "$@" &
    eval "sim_$serial=$!"
}
unplug() {
    local pid
    eval "pid=\$sim_$1"
    kill "$pid" && wait "$pid"
}

# The package, as a person installs it: its postinst makes the account. dpkg
# first reads every installed package's file list, which over 9p under
# emulation takes minutes: it gets a database of its own (its dependencies
# are the host's, and installed).
admin=/run/dpkg
mkdir -p $admin/info $admin/updates && : >$admin/status
dpkg --admindir=$admin --force-depends -i "$deb" >/run/dpkg.log 2>&1 ||
    { cat /run/dpkg.log; fail "dpkg -i"; }
[ "$(id -gn updater 2>/dev/null)" = updater ] || fail "no account updater"
note "installed $(basename "$deb") in $(($(date +%s) - start)) s"

# The unit as systemd sees it where it is installed.
verify=$(systemd-analyze verify "$unit.service" 2>&1) && [ -z "$verify" ] ||
    fail "systemd-analyze verify: $verify"
exposure=$(systemd-analyze security "$unit.service" 2>&1 | sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 1.4) }' || fail "exposure ${exposure:-none}, more than 1.4"
note "systemd-analyze security $unit: $exposure"

# A line's station, from its conf, as the README says.
mkdir -p /srv/updates/line1 /etc/updater
cp -r /usr/lib/updater/Updater.app "$app"
echo "UPDATER_ARGS=--bundle $app --capture /var/log/updater/line1" >/etc/updater/line1.conf
systemctl start "$unit" || fail "systemctl start"
[ "$(prop StatusText)" = "0 completed, 0 failed, 0 skipped; 0 running" ] ||
    fail "status after start: $(prop StatusText)"
[ "$(ps -o user= -p "$(prop MainPID)")" = updater ] || fail "the station does not run as updater"
# /dev is not read-only: the folders in it that the host shares are closed.
for dir in /dev/shm /dev/mqueue; do
    [ ! -d "$dir" ] || [ "$(stat -c %a "/proc/$(prop MainPID)/root$dir")" = 0 ] ||
        fail "the station may use the host's $dir"
done

# A device: found by its udev event, opened through the group, updated and recorded.
plug A
within 60 has_result A completed || fail "A not completed"
[ "$(prop StatusText)" = "1 completed, 0 failed, 0 skipped; 0 running" ] ||
    fail "status after A: $(prop StatusText)"
node=$(events A result | sed -n 's/.*"device":"\(\/dev\/hidraw[0-9]*\)".*/\1/p')
[ "$(stat -c '%G %a' "$node" 2>/dev/null)" = "updater 660" ] ||
    fail "$node is not the group's: $(stat -c '%U %G %a' "$node" 2>&1)"
unplug A
cmp -s /run/A.flash "$app/Contents/Resources/Updater.bin" || fail "A's flash does not hold the image"
for kind in log capture.jsonl.gz; do
    file=$(ls /var/log/updater/line1/*-A-*."$kind" 2>/dev/null | head -n 1)
    [ -n "$file" ] && [ "$(stat -c %U "$file")" = updater ] ||
        fail "no $kind of A's run written by updater: $(ls -l /var/log/updater/line1/)"
done
grep -q 'completed' /var/log/updater/line1/*-A-*.log || fail "A's record does not say completed"
zcat /var/log/updater/line1/*-A-*.capture.jsonl.gz 2>/dev/null | head -n 1 | grep -q '"format":"updater-capture"' ||
    fail "A's capture does not read with zcat"
! journal | grep -q '"event":"warning"' || fail "a device was found by looking, not by its event"

# An operator's stop during a download: the device interrupted, the unit stopped, not failed.
plug B --latency-us 20000
within 60 downloading B || fail "B's download did not start"
systemctl stop "$unit"
has_result B interrupted || fail "B not interrupted"
grep -q 'interrupted' /var/log/updater/line1/*-B-*.log || fail "B's record does not say interrupted"
journal | grep -q '"event":"summary".*"interrupted":1.*"status":130' ||
    fail "no summary with B interrupted and status 130"
# systemd forgets an inactive unit's last state; its journal keeps the end.
[ "$(systemctl is-failed "$unit")" = inactive ] && journal | tail -n 3 | grep -q 'Deactivated successfully' &&
    ! journal | grep -q 'Failed with result' || fail "a stop during a download failed the unit"
unplug B

# A kill -9: systemd starts it again after RestartSec.
systemctl start "$unit"
pid=$(prop MainPID)
kill -9 "$pid"
within 30 sh -c "[ \"\$(systemctl show -P NRestarts $unit)\" = 1 ] &&
    [ \"\$(systemctl show -P ActiveState $unit)\" = active ]" ||
    fail "not restarted after kill -9: $(prop ActiveState) $(prop NRestarts)"
[ "$(prop MainPID)" != "$pid" ] || fail "the same station after kill -9"
systemctl stop "$unit"

# Without the package's rule the station's user cannot open the device: its
# log says the command that installs the rule, which the README gives too;
# run as it says, the next plugging is updated. The failure stays the unit's.
ln -s /dev/null /etc/udev/rules.d/70-updater.rules
udevadm control --reload
systemctl start "$unit"
plug C
within 60 has_result C failed || fail "C opened without a rule"
hint="As a service, updater-cli opens devices through its group updater; let the group open them with: updater-bundle udev-rule --group updater $app | sudo tee /etc/udev/rules.d/70-updater-1234-5678.rules, then plug the device in again"
events C log | grep -qF "\"line\":\"$hint\"" || fail "no line naming the rule's command"
unplug C
rm /etc/udev/rules.d/70-updater.rules
updater-bundle udev-rule --group updater "$app" | tee /etc/udev/rules.d/70-updater-1234-5678.rules >/dev/null
# udevd looks for new rules at most every 3 s: a quick plug would miss it.
udevadm control --reload
plug C
within 60 has_result C completed || fail "C not updated after the rule was installed"
unplug C
systemctl stop "$unit"
[ "$(systemctl is-failed "$unit")" = failed ] || fail "a station with a failed device did not fail"
[ "$(prop StatusText)" = "Stopped: 1 completed, 1 failed, 0 skipped, 0 interrupted" ] ||
    fail "status after a failed device: $(prop StatusText)"

journal >"$out/station.journal"
[ "$failures" = 0 ] || journal | tail -n 40
note "$failures failed, $(($(date +%s) - start)) s"
[ "$failures" = 0 ]
