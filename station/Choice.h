// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace station {

// Which of the devices found a station's settings take.
struct Choice {
    std::vector<HidDeviceInfo> chosen; // each once, in the order named, else as found
    QStringList missing;               // what was named and is not there
    // Not empty when the choice cannot be made: a serial that several devices
    // carry, or several devices and none named; details list the candidates.
    QString error;
    QStringList details;
};

// devices (paths), serials and ports (USB port paths) name devices; all
// takes every one found. With nothing named and not all, the one device found
// is taken, never one of several.
Choice ChooseDevices(const std::vector<HidDeviceInfo> &found, const QStringList &devices,
                     const QStringList &serials, const QStringList &ports, bool all);

} // namespace station
