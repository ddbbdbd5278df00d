// SPDX-License-Identifier: MIT
#include "Choice.h"

#include "Output.h"

#include <set>

namespace cli {

namespace {

// Picks from the devices found those the caller named by path, serial or USB port, in that order,
// or the sole one or all when none is named. Each pick passes through take, which keeps a device
// once however often it is named. A name that matches nothing is noted in missing and the search
// goes on, while a serial or port that matches several ends it with error and the candidates in
// details.
QStringList Listed(const std::vector<HidDeviceInfo> &devices) {
    QStringList lines;
    for (const HidDeviceInfo &device : devices)
        lines << "  " + Output::DeviceText(device);
    return lines;
}

} // namespace

Choice ChooseDevices(const std::vector<HidDeviceInfo> &found, const QStringList &devices,
                     const QStringList &serials, const QStringList &ports, bool all) {
    Choice choice;
    std::set<std::string> taken;
    // The path is the device's identity here: one named by both its path and its serial is chosen
    // once, at its first place.
    auto take = [&](const HidDeviceInfo &device) {
        if (taken.insert(device.path).second)
            choice.chosen.push_back(device);
    };
    for (const QString &path : devices) {
        bool seen = false;
        for (const HidDeviceInfo &device : found)
            if (device.path == path.toStdString()) {
                take(device);
                seen = true;
            }
        if (!seen)
            choice.missing << "No matching device at " + path;
    }
    for (const QString &serial : serials) {
        std::vector<HidDeviceInfo> matches;
        for (const HidDeviceInfo &device : found)
            if (device.serial == serial.toStdString())
                matches.push_back(device);
        // Returns with the earlier picks still in chosen, so error has to be looked at before
        // chosen is used.
        if (matches.size() > 1) {
            choice.error = QString("%1 devices have the serial %2: choose one with --device PATH")
                               .arg(matches.size())
                               .arg(serial);
            choice.details = Listed(matches);
            return choice;
        }
        if (matches.empty())
            choice.missing << "No matching device with serial " + serial;
        else
            take(matches[0]);
    }
    for (const QString &port : ports) {
        std::vector<HidDeviceInfo> matches;
        // A device whose port is unknown never matches, not even an empty port asked for.
        for (const HidDeviceInfo &device : found)
            if (!device.port.empty() && device.port == port.toStdString())
                matches.push_back(device);
        // A unit with two HID interfaces of these ids: never both at once.
        if (matches.size() > 1) {
            choice.error = QString("%1 devices are at USB port %2: choose one with --device PATH")
                               .arg(matches.size())
                               .arg(port);
            choice.details = Listed(matches);
            return choice;
        }
        if (matches.empty())
            choice.missing << "No matching device at USB port " + port;
        else
            take(matches[0]);
    }
    // Goes into missing as one more line, so its length is not the number of names that failed.
    if (!choice.missing.isEmpty() && !ports.isEmpty()) {
        QStringList present;
        for (const HidDeviceInfo &device : found)
            if (!device.port.empty())
                present << QString::fromStdString(device.port);
        choice.missing << "USB ports with a matching device: " +
                              (present.isEmpty() ? QString("none") : present.join(", "));
    }
    // Decided by what was asked, not by what was found: a wrong name never falls back to the only
    // device present.
    const bool named = !devices.isEmpty() || !serials.isEmpty() || !ports.isEmpty();
    if (named)
        return choice;
    if (!all && found.size() > 1) {
        choice.error = QString("%1 devices match: choose with --device PATH or --serial S, or "
                               "take them all with --all")
                           .arg(found.size());
        choice.details = Listed(found);
        return choice;
    }
    // With no device found this takes nothing and sets no error; an empty chosen is the only sign.
    for (const HidDeviceInfo &device : found)
        take(device);
    return choice;
}

} // namespace cli
