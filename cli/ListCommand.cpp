// SPDX-License-Identifier: MIT
// updater-cli list: the matching devices, and whether each can be opened.
#include "Command.h"
#include "hid/HIDDevice.h"
#include "protocol/Session.h"

namespace cli {

namespace {

// Collects the lines of the open check.
class LinesReport : public IUpdateReport {
public:
    void WriteLog(const char *text) override { lines << QString::fromUtf8(text); }
    void Progress(const DownloadProgress &) override {}
    void Settled() override {}
    void Finished(const RunOutcome &) override {}
    QStringList lines;
};

} // namespace

int ListCommand(Command &command) {
    Output &output = command.output;
    if (!command.pair.resources.empty())
        output.Notice(
            QString::fromStdString("This update installs " + version::Label(command.installs)));
    CHIDDevice channel(*command.env.backend, command.Diagnostics());
    const std::vector<HidDeviceInfo> found = channel.enumerate(command.vid, command.pid, 0, 0);
    for (const HidDeviceInfo &device : found) {
        const bool opened = channel.open(device.path, command.vid, command.pid) == 1;
        LinesReport report;
        LogOpenFailures(channel, report);
        channel.close(0);
        output.Device(device, true, opened,
                      report.lines.isEmpty() ? QString("can't be opened") : report.lines[0]);
    }
    if (found.empty()) {
        output.Error(kNoDevice, kStatusNoDevice, {command.NoDeviceText()});
        return kStatusNoDevice;
    }
    return kStatusCompleted;
}

} // namespace cli
