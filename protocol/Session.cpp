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

// Takes one device through an update in two phases. The handshake sends start, reads the current
// version from the reply and may send end; the download sends erase, the sections in 16-byte
// blocks, start again for the new version, and end. Each command goes through Exchange, and the
// first one that fails ends its phase with the text and code left in the context. RunHandshake and
// RunDownload open and close the channel around a phase, while Handshake and Download expect it to
// be open already.
const char kNoDevice[] = QT_TRANSLATE_NOOP("Core", "Can't find device, Please connect device!");
const char kDownloadStopped[] = "Download stopped; the device needs a new update";

namespace {

std::string DeviceVersion(const Frame &reply, const UpdaterConfig &config) {
    return frames::VersionString(frames::VersionBytes(reply, config.m_vecSections));
}

// The 16 image bytes of a block; bytes outside the image are 0.
void CopyBlock(const CBinBuffer &image, long long from, unsigned char *block) {
    // A section's last block is not cut at the section's end: with 20 bytes, the second block
    // covers offsets 16 to 31, and 20 to 31 come from whatever follows in the image.
    for (int i = 0; i < frames::kBlockSize; ++i) {
        const long long at = from + i;
        // Get takes an int, so a position beyond that range is answered here instead of being
        // narrowed to a different one.
        block[i] = at >= 0 && at <= INT_MAX ? image.Get(static_cast<int>(at)) : 0;
    }
}

RunOutcome Report(IJobEvents &events, Phase phase, Result result, Message message,
                  std::string version = {}) {
    RunOutcome outcome;
    outcome.phase = phase;
    outcome.result = result;
    outcome.message = std::move(message);
    outcome.version = std::move(version);
    events.Outcome(outcome);
    return outcome;
}

// Sends no Settled and logs nothing, because Exchange has done both by the time it returns false;
// only the outcome is still to be reported.
RunOutcome Failed(IJobEvents &events, Phase phase, const ExchangeContext &context) {
    RunOutcome outcome;
    outcome.phase = phase;
    outcome.result = Result::Failed;
    outcome.message = context.failure;
    outcome.code = context.failureCode;
    events.Outcome(outcome);
    return outcome;
}

// Closes the channel on every way out of a scope, including the early returns of a failed or
// stopped phase.
struct ChannelCloser {
    CHIDDevice &channel;
    ~ChannelCloser() { channel.close(0); }
};

} // namespace

long long TotalBlocks(const UpdaterConfig &config) {
    long long blocks = 0;
    // Rounds each section up on its own, since a block never spans two sections: 20 and 16 bytes
    // make 2 + 1 = 3 blocks. Widening first keeps size + 15 from overflowing, and a section
    // without a positive size counts 0, as the download sends nothing for it.
    for (const BinSection &section : config.m_vecSections)
        blocks += section.size > 0 ? (static_cast<long long>(section.size) + 15) / 16 : 0;
    return blocks;
}

Message OpenFailureText(const std::string &path, const std::string &reason) {
    //: %1: the device's path; %2: the system's reason. updater-bundle udev-rule is a command.
    return Message::Marked(
        QT_TRANSLATE_NOOP("Core",
                          "Can't open %1: %2 (see the udev rule: updater-bundle udev-rule)"),
        {path, reason});
}

bool OpenChannel(CHIDDevice &channel, const UpdaterConfig &config, const HidDeviceInfo &device) {
    // With no path, the configured ids alone select the device; otherwise the given device is
    // opened.
    return (device.path.empty() ? channel.open(1, config.m_iVid, config.m_iPid, 0, 0)
                                : channel.open(device, config.m_iVid, config.m_iPid)) != 0;
}

RunOutcome ReportNoDevice(const CHIDDevice &channel, const UpdaterConfig &config, Phase phase,
                          IJobEvents &events) {
    events.Settled();
    const RunOutcome outcome = Report(events, phase, Result::NoDevice, Message::Marked(kNoDevice));
    events.Log(Message::Marked(QT_TRANSLATE_NOOP("Core", "Can't find device")));
    // In lsusb's form, to compare with what is attached.
    const std::string ids = StrFmt::Format("%04x:%04x", static_cast<unsigned>(config.m_iVid),
                                           static_cast<unsigned>(config.m_iPid));
    // Separates the two causes: no recorded failure means nothing matched, while a count above 0
    // means devices were there but could not be opened, and each gets its own line below.
    const size_t failed = channel.openFailures().size();
    //: %1: the USB ids, as lsusb shows them (1234:5678).
    events.Log(
        failed == 0
            ? Message::Marked(
                  QT_TRANSLATE_NOOP("Core", "Looked for USB device %1; none is attached."), {ids})
            : Message::Marked(QT_TRANSLATE_NOOP("Core", "Looked for USB device %1; "
                                                        "%2 attached, none could be "
                                                        "opened."),
                              {ids, std::to_string(failed)}));
    for (const CHIDDevice::OpenFailure &failure : channel.openFailures())
        events.Log(OpenFailureText(failure.path, failure.reason));
    return outcome;
}

namespace {

RunOutcome HandshakeThen(CHIDDevice &channel, const UpdatePair &pair, EndAfterHandshake end,
                         IJobEvents &events) {
    const UpdaterConfig &config = pair.config;
    ExchangeContext context{channel, config.m_iTimeout, config.m_iRetryCount, events};
    Frame reply;
    if (!Exchange(context, CommandFrame(Command::Start), Command::Start, messages::kHandshake,
                  reply))
        return Failed(events, Phase::Handshake, context);
    const std::string version = DeviceVersion(reply, config);
    const Message current =
        Message::Marked(QT_TRANSLATE_NOOP("Core", "Current version : v%1"), {version});
    events.Log(std::string());
    events.Log(current);
    const version::ImageVersion installs = version::OfImage(pair.image, config.m_vecSections);
    events.Log(installs.known
                   ? Message::Marked(QT_TRANSLATE_NOOP("Core", "This update installs v%1"),
                                     {installs.text})
                   : Message::Marked(QT_TRANSLATE_NOOP("Core", "This update's version is unknown: "
                                                               "its version bytes lie outside "
                                                               "the image")));

    const bool skip = end == EndAfterHandshake::WhenCurrent && version::Same(installs, version);
    // Without an end command the device stays in upgrade mode, ready for the erase that begins a
    // download. Always ends it whatever the versions, and the result is then still Completed;
    // Skipped needs WhenCurrent and equal versions.
    if (end == EndAfterHandshake::Always || skip) {
        if (!Exchange(context, CommandFrame(Command::End), Command::End, messages::kEnd, reply))
            return Failed(events, Phase::Handshake, context);
        events.Log("Left upgrade mode: the device runs its firmware again");
    }
    if (!skip)
        return Report(events, Phase::Handshake, Result::Completed, current, version);
    events.Settled();
    const std::string skipped = StrFmt::Format(
        "Skipped: the device already runs v%s, the version this update installs", version.c_str());
    events.Log(skipped);
    return Report(events, Phase::Handshake, Result::Skipped, skipped, version);
}

} // namespace

RunOutcome Handshake(CHIDDevice &channel, const UpdatePair &pair, IJobEvents &events) {
    return HandshakeThen(channel, pair, EndAfterHandshake::Never, events);
}

RunOutcome Download(CHIDDevice &channel, const UpdatePair &pair, const DownloadOptions &options,
                    IJobEvents &events) {
    const UpdaterConfig &config = pair.config;
    ExchangeContext context{channel, config.m_iTimeout, config.m_iRetryCount, events};
    context.owedReplyWait = options.owedReplyWait;
    Frame reply;
    // Taken only between exchanges: a stop never cuts an exchange's attempts short.
    auto stopped = [&options] { return options.stop != nullptr && options.stop->load(); };
    auto stop = [&events] {
        events.Settled();
        events.Log(kDownloadStopped);
        return Report(events, Phase::Download, Result::Stopped, kDownloadStopped);
    };

    if (stopped())
        return stop();
    if (!Exchange(context, CommandFrame(Command::Erase), Command::Erase, messages::kErase, reply))
        return Failed(events, Phase::Download, context);

    DownloadProgress progress;
    progress.totalBlocks = TotalBlocks(config);
    // Sections weigh the same whatever their size: with four of them, each is worth 250
    // thousandths.
    const double share = 1000.0 / static_cast<double>(config.m_vecSections.size());
    for (const BinSection &section : config.m_vecSections) {
        // Multiplying by 0.0625 divides by the 16 bytes of a block: a 64-byte section worth 250
        // moves the progress by 250 / 4 = 62.5 a block. The size test avoids dividing by zero.
        const double step = section.size > 0 ? share / (section.size * 0.0625) : 0;
        // offset counts bytes and n counts blocks; both restart with each section. As long long,
        // offset can step past the end of a section near INT_MAX without overflowing.
        for (long long offset = 0, n = 0; offset < section.size;
             offset += frames::kBlockSize, ++n) {
            unsigned char block[frames::kBlockSize];
            CopyBlock(pair.image, section.binStartAddr + offset, block);
            // Added as unsigned values, so an address in the upper half of the 32-bit range does
            // not overflow a signed type.
            const uint32_t address =
                static_cast<uint32_t>(section.mcuStartAddr) + static_cast<uint32_t>(offset);
            if (stopped())
                return stop();
            // The frame's index: it counts within the section and wraps at 65536.
            context.about = StrFmt::Format("Failed data block: index %u, device address 0x%08X",
                                           static_cast<unsigned>(n & 0xFFFF), address);
            // DataFrame keeps the low 16 bits of n: block 65536 goes out with index 0 again, while
            // its address keeps growing.
            if (!Exchange(context, frames::DataFrame(address, static_cast<uint32_t>(n), block),
                          Command::Data, messages::kData, reply))
                return Failed(events, Phase::Download, context);
            // Reached only after an acceptance, so resent frames are not counted twice and the
            // count equals totalBlocks once the loop ends.
            ++progress.blocks;
            progress.thousandths += step;
            events.Progress(progress);
        }
    }

    // Otherwise a failing start or end command would be logged as a failed data block. The last
    // block's line is not lost: Exchange kept a copy in owedAbout for replies still owed to it.
    context.about.clear();
    if (stopped())
        return stop();
    // Only a start acceptance carries version bytes, so start is sent a second time, and before
    // end. It uses the kVersion texts, which tell its failures from those of the handshake.
    if (!Exchange(context, CommandFrame(Command::Start), Command::Start, messages::kVersion, reply))
        return Failed(events, Phase::Download, context);
    const std::string version = DeviceVersion(reply, config);

    if (stopped())
        return stop();
    if (!Exchange(context, CommandFrame(Command::End), Command::End, messages::kEnd, reply))
        return Failed(events, Phase::Download, context);

    events.Finishing();
    // Waits on the channel's clock, like the exchanges. The stop flag is no longer looked at from
    // here on, so an accepted end command leads to Completed.
    channel.clock().SleepFor(options.settleTime);

    events.Settled();
    const Message done = Message::Marked(
        QT_TRANSLATE_NOOP("Core", "Update complete, new version is FW v%1"), {version});
    events.Log(done);
    return Report(events, Phase::Download, Result::Completed, done, version);
}

RunOutcome RunHandshake(CHIDDevice &channel, const UpdatePair &pair, const HidDeviceInfo &device,
                        IJobEvents &events, EndAfterHandshake end) {
    // Declared before the open, so close also runs when the open fails. The returned call finishes
    // first: the outcome is reported, and any open failures are read, before the channel is
    // closed.
    ChannelCloser closer{channel};
    return OpenChannel(channel, pair.config, device)
               ? HandshakeThen(channel, pair, end, events)
               : ReportNoDevice(channel, pair.config, Phase::Handshake, events);
}

RunOutcome RunDownload(CHIDDevice &channel, const UpdatePair &pair, const HidDeviceInfo &device,
                       const DownloadOptions &options, IJobEvents &events) {
    // Holds the channel through the settle wait too, since that is part of Download.
    ChannelCloser closer{channel};
    return OpenChannel(channel, pair.config, device)
               ? Download(channel, pair, options, events)
               : ReportNoDevice(channel, pair.config, Phase::Download, events);
}
