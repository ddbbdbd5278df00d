// SPDX-License-Identifier: MIT
#include "UsbPort.h"

#include "GlobalStateLock.h"

#include <libudev.h>
#include <sys/stat.h>

// Finds the udev device by the node's device number and climbs to its USB ancestor, whose sysname
// is the port. The stat runs before the lock, so other paths cost no libudev call.
std::string UsbPortOf(const std::string &devicePath) {
    struct stat st {};
    if (stat(devicePath.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::string();
    std::lock_guard<std::mutex> lock(GlobalStateLock());
    udev *context = udev_new();
    if (context == nullptr)
        return std::string();
    std::string port;
    if (udev_device *node = udev_device_new_from_devnum(context, 'c', st.st_rdev)) {
        // The parent belongs to the node: it is not unreferenced on its own.
        udev_device *usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
        if (usb != nullptr && udev_device_get_sysname(usb) != nullptr)
            port = udev_device_get_sysname(usb);
        // The sysname belongs to libudev, so port had to copy it before this release.
        udev_device_unref(node);
    }
    udev_unref(context);
    return port;
}
