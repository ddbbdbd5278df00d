#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Boots a Debian kernel under qemu (software emulation), with the host's root
# shared read-only, and runs tst_kernel in it against updater-sim, served
# through /dev/uhid and as a USB gadget on dummy_hcd (or another guest script
# of tests/kernel, such as bench-guest.sh). Given a Debian package, the guest
# boots systemd instead, with Debian's udev, and its script (systemd-guest.sh)
# installs that package.
# The kernel and udev packages are downloaded into a cache folder, never
# installed.
#   run-kernel-test.sh BUILD_DIR [GUEST_SCRIPT [PACKAGE]]
# UPDATER_KERNEL_CPUS: the guest's CPUs (1 unless given).
# UPDATER_KERNEL_QUIET: seconds without progress (no line on the console, no
# byte more in the result folder) before a guest is taken for hung (600:
# longer than any one step of a test that writes nothing meanwhile).
# UPDATER_KERNEL_TIMEOUT: seconds a guest may take in all (3600: ten times a
# quiet machine's run: a busy one is slow, not failed).
# A guest taken for hung leaves its console and its results in
# BUILD_DIR/tests/kernel/hung-<time>/, and their last lines on standard error.
set -euo pipefail

build=$(cd "$1" && pwd)
here=$build/tests/kernel
script=$here/${2:-guest.sh}
package=${3:+$(cd "$(dirname "$3")" && pwd)/$(basename "$3")}
cache=${UPDATER_KERNEL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/updater/kernel}
fail() { echo "kernel test: $*" >&2; exit 1; }

command -v qemu-system-x86_64 >/dev/null ||
    fail "qemu-system-x86_64 is missing: scripts/setup installs qemu-system-x86"
[ -x /bin/busybox ] || fail "/bin/busybox is missing: scripts/setup installs busybox-static"

# The current kernel ABI package behind the metapackage.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}
pkg=$(kernel_package)
mkdir -p "$cache"
deb=$(ls "$cache/${pkg:-none}"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$pkg" ] || [ -z "$deb" ]; then
    if [ -n "$pkg" ]; then
        (cd "$cache" && apt-get download "$pkg" >/dev/null 2>&1) || true
    fi
    deb=$(ls "$cache/${pkg:-none}"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then # old ABI packages leave the archive: refresh and ask again
        apt-get update >/dev/null 2>&1 || true
        pkg=$(kernel_package)
        [ -n "$pkg" ] || fail "cannot tell the kernel package behind linux-image-amd64"
        (cd "$cache" && apt-get download "$pkg" >/dev/null 2>&1) ||
            fail "cannot download $pkg"
        deb=$(ls "$cache/${pkg}"_*.deb | head -n 1)
    fi
fi

kernel=$cache/$pkg
if [ ! -f "$kernel/done-usb" ]; then
    rm -rf "$kernel" && mkdir -p "$kernel/modules"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel" --wildcards './boot/vmlinuz-*' \
        './lib/modules/*/kernel/drivers/hid/hid.ko' \
        './lib/modules/*/kernel/drivers/hid/hid-generic.ko' \
        './lib/modules/*/kernel/drivers/hid/uhid.ko' \
        './lib/modules/*/kernel/drivers/virtio/*.ko' \
        './lib/modules/*/kernel/net/9p/9pnet.ko' './lib/modules/*/kernel/net/9p/9pnet_virtio.ko' \
        './lib/modules/*/kernel/fs/netfs/netfs.ko' './lib/modules/*/kernel/fs/fscache/fscache.ko' \
        './lib/modules/*/kernel/fs/9p/9p.ko' \
        './lib/modules/*/kernel/drivers/usb/common/usb-common.ko' \
        './lib/modules/*/kernel/drivers/usb/core/usbcore.ko' \
        './lib/modules/*/kernel/drivers/hid/usbhid/usbhid.ko' \
        './lib/modules/*/kernel/drivers/usb/gadget/udc/udc-core.ko' \
        './lib/modules/*/kernel/fs/configfs/configfs.ko' \
        './lib/modules/*/kernel/drivers/usb/gadget/libcomposite.ko' \
        './lib/modules/*/kernel/drivers/usb/gadget/function/usb_f_hid.ko' \
        './lib/modules/*/kernel/drivers/usb/gadget/udc/dummy_hcd.ko'
    find "$kernel/lib" -name '*.ko' -exec mv {} "$kernel/modules/" \;
    touch "$kernel/done-usb"
fi
# The systemd guest's root is an overlay; added to a cache made without it.
if [ ! -f "$kernel/modules/overlay.ko" ]; then
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$kernel" --wildcards './lib/modules/*/kernel/fs/overlayfs/overlay.ko'
    find "$kernel/lib" -name overlay.ko -exec mv {} "$kernel/modules/overlay.ko.new" \;
    mv "$kernel/modules/overlay.ko.new" "$kernel/modules/overlay.ko"
fi

# The systemd guest's udev: Debian's package, of the host's systemd, unpacked
# as the merged /usr the host has.
boot=()
if [ -n "$package" ]; then
    [ -f "$package" ] || fail "no package at $package: the package_deb test makes it"
    command -v systemd-analyze >/dev/null || fail "systemd is missing: scripts/setup installs it"
    udeb=$(ls "$cache"/udev_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$udeb" ]; then
        (cd "$cache" && apt-get download udev >/dev/null 2>&1) ||
            { apt-get update >/dev/null 2>&1 || true; (cd "$cache" && apt-get download udev >/dev/null 2>&1); } ||
            fail "cannot download udev"
        udeb=$(ls "$cache"/udev_*.deb | head -n 1)
    fi
    udev=$cache/$(basename "$udeb" .deb)
    if [ ! -f "$udev/done" ]; then
        rm -rf "$udev" && mkdir -p "$udev"
        dpkg-deb -x "$udeb" "$udev"
        mkdir -p "$udev/usr" "$udev/etc"
        for d in bin sbin lib; do
            if [ -d "$udev/$d" ]; then
                mkdir -p "$udev/usr/$d" && cp -a "$udev/$d/." "$udev/usr/$d/" && rm -rf "${udev:?}/$d"
            fi
        done
        touch "$udev/done"
    fi
    boot=("updater.udev=$udev" "updater.deb=$package" systemd.show_status=error)
fi

work=$(mktemp -d "$build/kernel-run.XXXXXX")
qemu=
shown=
trap 'kill $qemu $shown 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/root/bin" "$work/out"
cp /bin/busybox "$work/root/bin/busybox"
cp -r "$kernel/modules" "$work/root/modules"
cp "$here/init" "$work/root/init"
chmod +x "$work/root/init"
(cd "$work/root" && find . | /bin/busybox cpio -o -H newc 2>/dev/null > "$work/initrd")

status=0
limit=${UPDATER_KERNEL_TIMEOUT:-3600}
quiet=${UPDATER_KERNEL_QUIET:-600}
console=$work/console.log
: >"$console"
qemu-system-x86_64 -accel tcg -smp "${UPDATER_KERNEL_CPUS:-1}" -m 1536M -nographic -no-reboot \
    -kernel "$kernel"/boot/vmlinuz-* -initrd "$work/initrd" \
    -append "console=ttyS0 panic=-1 quiet updater.script=$script updater.out=$work/out ${boot[*]}" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=out,path="$work/out",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=out,mount_tag=out \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null >"$console" 2>&1 &
qemu=$!
tail -n +1 -f --pid="$qemu" "$console" &
shown=$!
# What the guest has said and written so far: it grows while the guest works.
progress() {
    find "$console" "$work/out" -type f -printf '%s\n' 2>/dev/null | awk '{ n += $1 } END { print n + 0 }'
}
hung=
began=$SECONDS
seen=-1
moved=$SECONDS
while kill -0 "$qemu" 2>/dev/null; do
    sleep 2
    now=$(progress) || now=$seen
    [ "$now" = "$seen" ] || { seen=$now; moved=$SECONDS; }
    if [ $((SECONDS - moved)) -ge "$quiet" ]; then
        hung="no progress for $quiet s"
    elif [ $((SECONDS - began)) -ge "$limit" ]; then
        hung="not finished within $limit s"
    fi
    if [ -n "$hung" ]; then
        kill "$qemu" 2>/dev/null || true
        break
    fi
done
wait "$qemu" || status=$?
wait "$shown" 2>/dev/null || true
if [ -n "$hung" ]; then
    kept=$build/tests/kernel/hung-$(date +%Y%m%dT%H%M%S)
    mkdir -p "$kept" && cp "$console" "$kept/" && cp -r "$work/out/." "$kept/" 2>/dev/null || true
    for log in "$kept"/*.log; do
        [ -e "$log" ] && [ "$log" != "$kept/console.log" ] || continue
        echo "kernel test: the last lines of $(basename "$log"):" >&2
        tail -n 40 "$log" >&2
    done
    fail "the guest was taken for hung ($hung after $((SECONDS - began)) s); its console and results are in $kept"
fi

# The captures the test made through uhid, kept for tests/captures/.
rm -rf "$build/tests/kernel/captures"
[ -d "$work/out/captures" ] && cp -r "$work/out/captures" "$build/tests/kernel/captures"

case $status in
85) echo "kernel test: passed" ;;
3) fail "the tests in the guest failed (output above)" ;;
0) fail "the guest stopped without a result: it did not boot, or /init failed" ;;
*) fail "qemu ended with status $status: the guest could not be started" ;;
esac
