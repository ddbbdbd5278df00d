// SPDX-License-Identifier: MIT
#include "Choice.h"

#include "Output.h"

#include <set>

namespace station {

namespace {

// Narrows the devices found to those that the given paths, serials and ports name, or takes the
// found ones when nothing is named. Paths go first, then serials, then ports, and all three passes
// feed one list through a shared set of paths. A name without a match is noted and the pass goes
// on, while a serial or port with several matches ends the choice with an error and the
// candidates' lines.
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
    // A path enters the set once, so a device named both by --device and by its serial is chosen a
    // single time, at its first mention.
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
    // One device for each name; a name several devices carry is refused with
    // them (for a port: a unit with two HID interfaces of these ids).
    auto takeNamed = [&](const QStringList &names, std::string HidDeviceInfo::*field,
                         bool blankMatches, const QString &several, const QString &missing) {
        for (const QString &name : names) {
            std::vector<HidDeviceInfo> matches;
            // An empty serial matches devices that report none; an empty port matches nothing and
            // ends up among the missing.
            for (const HidDeviceInfo &device : found)
                if ((blankMatches || !name.isEmpty()) && device.*field == name.toStdString())
                    matches.push_back(device);
            if (matches.size() > 1) {
                choice.error = several.arg(matches.size()).arg(name);
                choice.details = Listed(matches);
                // Devices taken for earlier names stay in chosen, so a caller has to look at error
                // first.
                return false;
            }
            if (matches.empty())
                choice.missing << missing + name;
            else
                take(matches[0]);
        }
        return true;
    };
    if (!takeNamed(serials, &HidDeviceInfo::serial, true,
                   "%1 devices have the serial %2: choose one with --device PATH",
                   "No matching device with serial ") ||
        !takeNamed(ports, &HidDeviceInfo::port, false,
                   "%1 devices are at USB port %2: choose one with --device PATH",
                   "No matching device at USB port "))
        return choice;
    if (!choice.missing.isEmpty() && !ports.isEmpty()) {
        QStringList present;
        for (const HidDeviceInfo &device : found)
            if (!device.port.empty())
                present << QString::fromStdString(device.port);
        choice.missing << "USB ports with a matching device: " +
                              (present.isEmpty() ? QString("none") : present.join(", "));
    }
    // Names that match nothing never widen the choice: it returns with missing filled, even when
    // all is set.
    const bool named = !devices.isEmpty() || !serials.isEmpty() || !ports.isEmpty();
    if (named)
        return choice;
    // With nothing found this is skipped too, and the result has no device, no missing line and no
    // error.
    if (!all && found.size() > 1) {
        choice.error = QString("%1 devices match: choose with --device PATH or --serial S, or "
                               "take them all with --all")
                           .arg(found.size());
        choice.details = Listed(found);
        return choice;
    }
    for (const HidDeviceInfo &device : found)
        take(device);
    return choice;
}

} // namespace station
