// SPDX-License-Identifier: MIT
#include "Session.h"

#include "../hid/HIDDevice.h"
#include "../pair/Version.h"
#include "Exchange.h"
#include "text/StrFmt.h"

#include <climits>

using frames::Command;
using frames::CommandFrame;
using frames::Frame;
using Phase = RunOutcome::Phase;
using Result = RunOutcome::Result;

const char kNoDevice[] = "Can't find device, Please connect device!";
const char kDownloadStopped[] = "Download stopped; the device needs a new update";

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

RunOutcome Report(IUpdateReport &report, Phase phase, Result result, std::string message,
                  std::string version = {}) {
    RunOutcome outcome;
    outcome.phase = phase;
    outcome.result = result;
    outcome.message = std::move(message);
    outcome.version = std::move(version);
    report.Finished(outcome);
    return outcome;
}

RunOutcome Failed(IUpdateReport &report, Phase phase, const ExchangeContext &context) {
    RunOutcome outcome;
    outcome.phase = phase;
    outcome.result = Result::Failed;
    outcome.message = context.failure;
    outcome.code = context.failureCode;
    report.Finished(outcome);
    return outcome;
}

struct ChannelCloser {
    CHIDDevice &channel;
    ~ChannelCloser() { channel.close(0); }
};

} // namespace

long long TotalBlocks(const UpdaterConfig &config) {
    long long blocks = 0;
    for (const BinSection &section : config.m_vecSections)
        blocks += section.size > 0 ? (static_cast<long long>(section.size) + 15) / 16 : 0;
    return blocks;
}

void LogOpenFailures(const CHIDDevice &device, IUpdateReport &report) {
    for (const CHIDDevice::OpenFailure &failure : device.openFailures())
        report.WriteLog(StrFmt::Format("Can't open %s: %s (see the udev rule: updater-bundle "
                                       "udev-rule)",
                                       failure.path.c_str(), failure.reason.c_str())
                            .c_str());
}

namespace {

bool Open(CHIDDevice &channel, const UpdaterConfig &config, const std::string &devicePath) {
    return (devicePath.empty() ? channel.open(1, config.m_iVid, config.m_iPid, 0, 0)
                               : channel.open(devicePath, config.m_iVid, config.m_iPid)) != 0;
}

RunOutcome ReportNoDevice(const CHIDDevice &channel, const UpdaterConfig &config, Phase phase,
                          IUpdateReport &report) {
    report.Settled();
    const RunOutcome outcome = Report(report, phase, Result::NoDevice, kNoDevice);
    report.WriteLog("Can't find device");
    // In lsusb's form, to compare with what is attached.
    const std::string ids =
        StrFmt::Format("Looked for USB device %04x:%04x", static_cast<unsigned>(config.m_iVid),
                       static_cast<unsigned>(config.m_iPid));
    const size_t failed = channel.openFailures().size();
    report.WriteLog((failed == 0
                         ? ids + "; none is attached."
                         : ids + StrFmt::Format("; %zu attached, none could be opened.", failed))
                        .c_str());
    LogOpenFailures(channel, report);
    return outcome;
}

} // namespace

bool OpenDevice(CHIDDevice &channel, const UpdaterConfig &config, const std::string &devicePath,
                Phase phase, IUpdateReport &report) {
    if (Open(channel, config, devicePath))
        return true;
    ReportNoDevice(channel, config, phase, report);
    return false;
}

namespace {

RunOutcome HandshakeThen(CHIDDevice &channel, const UpdatePair &pair, EndAfterHandshake end,
                         IUpdateReport &report) {
    const UpdaterConfig &config = pair.config;
    ExchangeContext context{channel, config.m_iTimeout, config.m_iRetryCount, report};
    Frame reply;
    if (!Exchange(context, CommandFrame(Command::Start), Command::Start, messages::kHandshake,
                  reply))
        return Failed(report, Phase::Handshake, context);
    const std::string version = DeviceVersion(reply, config);
    const std::string current = StrFmt::Format("Current version : v%s", version.c_str());
    report.WriteLog("");
    report.WriteLog(current.c_str());
    const version::ImageVersion installs = version::OfImage(pair.image, config.m_vecSections);
    report.WriteLog(installs.known
                        ? StrFmt::Format("This update installs v%s", installs.text.c_str()).c_str()
                        : "This update's version is unknown: its version bytes lie outside "
                          "the image");

    const bool skip = end == EndAfterHandshake::WhenCurrent && version::Same(installs, version);
    if (end == EndAfterHandshake::Always || skip) {
        if (!Exchange(context, CommandFrame(Command::End), Command::End, messages::kEnd, reply))
            return Failed(report, Phase::Handshake, context);
        report.WriteLog("Left upgrade mode: the device runs its firmware again");
    }
    if (!skip)
        return Report(report, Phase::Handshake, Result::Completed, current, version);
    report.Settled();
    const std::string skipped = StrFmt::Format(
        "Skipped: the device already runs v%s, the version this update installs", version.c_str());
    report.WriteLog(skipped.c_str());
    return Report(report, Phase::Handshake, Result::Skipped, skipped, version);
}

} // namespace

RunOutcome Handshake(CHIDDevice &channel, const UpdatePair &pair, IUpdateReport &report) {
    return HandshakeThen(channel, pair, EndAfterHandshake::Never, report);
}

RunOutcome Download(CHIDDevice &channel, const UpdatePair &pair, const DownloadOptions &options,
                    IUpdateReport &report) {
    const UpdaterConfig &config = pair.config;
    ExchangeContext context{channel, config.m_iTimeout, config.m_iRetryCount, report};
    context.owedReplyWait = options.owedReplyWait;
    Frame reply;
    // Taken only between exchanges: a stop never cuts an exchange's attempts short.
    auto stopped = [&options] { return options.stop != nullptr && options.stop->load(); };
    auto stop = [&report] {
        report.Settled();
        report.WriteLog(kDownloadStopped);
        return Report(report, Phase::Download, Result::Stopped, kDownloadStopped);
    };

    if (stopped())
        return stop();
    if (!Exchange(context, CommandFrame(Command::Erase), Command::Erase, messages::kErase, reply))
        return Failed(report, Phase::Download, context);

    DownloadProgress progress;
    progress.totalBlocks = TotalBlocks(config);
    const double share = 1000.0 / static_cast<double>(config.m_vecSections.size());
    for (const BinSection &section : config.m_vecSections) {
        const double step = section.size > 0 ? share / (section.size * 0.0625) : 0;
        for (long long offset = 0, n = 0; offset < section.size;
             offset += frames::kBlockSize, ++n) {
            unsigned char block[frames::kBlockSize];
            CopyBlock(pair.image, section.binStartAddr + offset, block);
            const uint32_t address =
                static_cast<uint32_t>(section.mcuStartAddr) + static_cast<uint32_t>(offset);
            if (stopped())
                return stop();
            // The frame's index: it counts within the section and wraps at 65536.
            context.about = StrFmt::Format("Failed data block: index %u, device address 0x%08X",
                                           static_cast<unsigned>(n & 0xFFFF), address);
            if (!Exchange(context, frames::DataFrame(address, static_cast<uint32_t>(n), block),
                          Command::Data, messages::kData, reply))
                return Failed(report, Phase::Download, context);
            ++progress.blocks;
            progress.thousandths += step;
            report.Progress(progress);
        }
    }

    context.about.clear();
    if (stopped())
        return stop();
    if (!Exchange(context, CommandFrame(Command::Start), Command::Start, messages::kVersion, reply))
        return Failed(report, Phase::Download, context);
    const std::string version = DeviceVersion(reply, config);

    if (stopped())
        return stop();
    if (!Exchange(context, CommandFrame(Command::End), Command::End, messages::kEnd, reply))
        return Failed(report, Phase::Download, context);

    report.Finishing();
    channel.clock().SleepFor(options.settleTime);

    report.Settled();
    const std::string done =
        StrFmt::Format("Update complete, new version is FW v%s", version.c_str());
    report.WriteLog(done.c_str());
    return Report(report, Phase::Download, Result::Completed, done, version);
}

RunOutcome RunHandshake(CHIDDevice &channel, const UpdatePair &pair, const std::string &devicePath,
                        IUpdateReport &report, EndAfterHandshake end) {
    ChannelCloser closer{channel};
    return Open(channel, pair.config, devicePath)
               ? HandshakeThen(channel, pair, end, report)
               : ReportNoDevice(channel, pair.config, Phase::Handshake, report);
}

RunOutcome RunDownload(CHIDDevice &channel, const UpdatePair &pair, const std::string &devicePath,
                       const DownloadOptions &options, IUpdateReport &report) {
    ChannelCloser closer{channel};
    return Open(channel, pair.config, devicePath)
               ? Download(channel, pair, options, report)
               : ReportNoDevice(channel, pair.config, Phase::Download, report);
}
