// SPDX-License-Identifier: MIT
// updater-cli list: the matching devices, and whether each can be opened.
#include "Command.h"
#include "hid/HIDDevice.h"
#include "job/DeviceJob.h"

namespace cli {

// Opens and closes each matching device in turn to learn whether it can be used, and reports it
// before going on to the next. The status says only whether anything matched: a device that can't
// be opened still gives kStatusCompleted. When the pair has files, the version they install is
// told first.
int ListCommand(Command &command) {
    station::Output &output = command.output;
    const station::Pair &pair = command.pair;
    if (!pair.files.resources.empty())
        output.Notice(
            QString::fromStdString("This update installs " + version::Label(pair.installs)));
    CHIDDevice channel(*command.env.backend, command.settings.diagnostics);
    const std::vector<HidDeviceInfo> found = channel.enumerate(pair.vid, pair.pid, 0, 0);
    for (const HidDeviceInfo &device : found) {
        const bool opened = channel.open(device, pair.vid, pair.pid) == 1;
        const std::vector<CHIDDevice::OpenFailure> &failures = channel.openFailures();
        // Only the first failure is told; a general phrase serves when none was kept.
        const QString reason =
            failures.empty() ? QString("can't be opened")
                             : QString::fromStdString(
                                   OpenFailureText(failures[0].path, failures[0].reason).English());
        channel.close(0);
        output.Device(device, true, opened, reason);
    }
    if (found.empty()) {
        output.Error(kNoDevice, kStatusNoDevice, {pair.NoDeviceText()});
        return kStatusNoDevice;
    }
    return kStatusCompleted;
}

} // namespace cli
