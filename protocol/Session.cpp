// SPDX-License-Identifier: MIT
#include "Session.h"

#include "../config/StrFmt.h"
#include "../hid/HIDDevice.h"
#include "Exchange.h"

#include <climits>

using frames::Command;
using frames::CommandFrame;
using frames::Frame;
using Button = IUpdateReport::Button;

namespace {

std::string DeviceVersion(const Frame &reply, const UpdaterConfig &config) {
    return frames::VersionString(frames::VersionBytes(reply, config.m_vecSections));
}

// The 16 image bytes of a block; bytes outside the image are 0.
void CopyBlock(const CBinBuffer &image, long long from, unsigned char *block) {
    for (int i = 0; i < frames::kBlockSize; ++i) {
        const long long at = from + i;
        block[i] = at >= 0 && at <= INT_MAX ? image.Get(static_cast<int>(at)) : 0;
    }
}

struct ChannelCloser {
    CHIDDevice &device;
    ~ChannelCloser() { device.close(0); }
};

} // namespace

void LogOpenFailures(const CHIDDevice &device, IUpdateReport &report) {
    for (const CHIDDevice::OpenFailure &failure : device.openFailures())
        report.WriteLog(StrFmt::Format("Can't open %s: %s (see the udev rule: updater-bundle "
                                       "udev-rule)",
                                       failure.path.c_str(), failure.reason.c_str())
                            .c_str());
}

void LogDeviceNotFound(const CHIDDevice &device, const UpdaterConfig &config,
                       IUpdateReport &report) {
    // In lsusb's form, to compare with what is attached.
    const std::string ids =
        StrFmt::Format("Looked for USB device %04x:%04x", static_cast<unsigned>(config.m_iVid),
                       static_cast<unsigned>(config.m_iPid));
    const size_t failed = device.openFailures().size();
    report.WriteLog((failed == 0
                         ? ids + "; none is attached."
                         : ids + StrFmt::Format("; %zu attached, none could be opened.", failed))
                        .c_str());
    LogOpenFailures(device, report);
}

int OpenChannel(CHIDDevice &device, const UpdaterConfig &config, const std::string &devicePath) {
    return devicePath.empty() ? device.open(1, config.m_iVid, config.m_iPid, 0, 0)
                              : device.open(devicePath, config.m_iVid, config.m_iPid);
}

std::optional<std::string> RunHandshake(CHIDDevice &device, const UpdaterConfig &config,
                                        const CBinBuffer &image, IUpdateReport &report) {
    ExchangeContext context{device, config.m_iTimeout, config.m_iRetryCount, report};
    Frame reply;
    if (!Exchange(context, CommandFrame(Command::Start), Command::Start, messages::kHandshake,
                  reply))
        return std::nullopt;
    const std::string version = DeviceVersion(reply, config);
    report.WriteLog("");
    report.WriteLog(StrFmt::Format("Current version : v%s", version.c_str()).c_str());
    if (image.m_iBufferSize != 0)
        report.SetEnabled(Button::Update, true);
    return version;
}

const char kDownloadStopped[] = "Download stopped; the device needs a new update";

std::optional<std::string> RunDownload(const UpdaterConfig &config, const CBinBuffer &image,
                                       IUpdateReport &report, std::chrono::milliseconds settleTime,
                                       const DownloadOptions &options) {
    CHIDDevice device;
    ChannelCloser closer{device};
    if (OpenChannel(device, config, options.devicePath) == 0) {
        report.ClearUpdating();
        report.SetEnabled(Button::Connect, true);
        report.SetEnabled(Button::Update, false);
        report.ErrMsg("Can't find device, Please connect device!");
        report.WriteLog("Can't find device");
        LogDeviceNotFound(device, config, report);
        return std::nullopt;
    }
    ExchangeContext context{device, config.m_iTimeout, config.m_iRetryCount, report};
    Frame reply;
    // Taken only between exchanges: a stop never cuts an exchange's attempts short.
    auto stopped = [&options, &report] {
        if (options.stop == nullptr || !options.stop->load())
            return false;
        report.ClearUpdating();
        report.WriteLog(kDownloadStopped);
        report.ErrMsg(kDownloadStopped);
        return true;
    };

    if (stopped() ||
        !Exchange(context, CommandFrame(Command::Erase), Command::Erase, messages::kErase, reply))
        return std::nullopt;

    const double share = 1000.0 / static_cast<double>(config.m_vecSections.size());
    double progress = 0;
    for (const BinSection &section : config.m_vecSections) {
        const double step = section.size > 0 ? share / (section.size * 0.0625) : 0;
        for (long long offset = 0, n = 0; offset < section.size;
             offset += frames::kBlockSize, ++n) {
            unsigned char block[frames::kBlockSize];
            CopyBlock(image, section.binStartAddr + offset, block);
            const uint32_t address =
                static_cast<uint32_t>(section.mcuStartAddr) + static_cast<uint32_t>(offset);
            if (stopped() ||
                !Exchange(context, frames::DataFrame(address, static_cast<uint32_t>(n), block),
                          Command::Data, messages::kData, reply))
                return std::nullopt;
            progress += step;
            report.UpdateProgress(progress);
        }
    }

    if (stopped() ||
        !Exchange(context, CommandFrame(Command::Start), Command::Start, messages::kVersion, reply))
        return std::nullopt;
    const std::string version = DeviceVersion(reply, config);

    if (stopped() ||
        !Exchange(context, CommandFrame(Command::End), Command::End, messages::kEnd, reply))
        return std::nullopt;

    device.clock().SleepFor(settleTime);

    report.ClearUpdating();
    const std::string done =
        StrFmt::Format("Update complete, new version is FW v%s", version.c_str());
    report.WriteLog(done.c_str());
    report.InfoMsg(done);
    report.SetEnabled(Button::Connect, true);
    report.SetEnabled(Button::Update, false);
    return version;
}
