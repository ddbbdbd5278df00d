// SPDX-License-Identifier: MIT
#pragma once

#include "../pair/Pair.h"
#include "JobEvents.h"
#include "hid/HidBackend.h"

#include <atomic>
#include <chrono>
#include <string>

class CHIDDevice;

extern const char kNoDevice[]; // "Can't find device, Please connect device!"
extern const char kDownloadStopped[];

// The phases of one device's run, each reporting through events as it goes.
// They are DeviceJob's inside: faces run a device through a DeviceJob.

// The line for a device that an open found but could not open, with the
// system's reason (usually a missing udev rule).
Message OpenFailureText(const std::string &path, const std::string &reason);

// Opens channel on the one device at device.path, or with an empty path on
// the first with the configured ids; false when there is none.
bool OpenChannel(CHIDDevice &channel, const UpdaterConfig &config, const HidDeviceInfo &device);
// After OpenChannel found none: reports the outcome NoDevice for phase, then
// "Can't find device", the USB ids looked for and the devices that could not
// be opened.
RunOutcome ReportNoDevice(const CHIDDevice &channel, const UpdaterConfig &config,
                          RunOutcome::Phase phase, IJobEvents &events);

// Puts the device on the open channel into upgrade mode and logs the version
// it reports, then the version the pair installs. Reports and returns the
// outcome; Completed carries the version.
RunOutcome Handshake(CHIDDevice &channel, const UpdatePair &pair, IJobEvents &events);

// After the handshake: whether the device is sent the end command, which
// takes it out of upgrade mode back to its firmware, and the run ends there.
enum class EndAfterHandshake {
    Never,  // a download follows
    Always, // only the version was wanted
    // When the device already runs the version the pair installs
    // (version::Same): the outcome is Skipped. Otherwise as Never.
    WhenCurrent,
};

// The data blocks a download of config sends: (size + 15) / 16 a section.
long long TotalBlocks(const UpdaterConfig &config);

struct DownloadOptions {
    std::chrono::milliseconds settleTime{3000}; // between the end command and completion
    // Checked before every exchange: once set, the download ends there as Stopped.
    const std::atomic<bool> *stop = nullptr;
    // Tests only: false lets a frame go out while a reply is owed (see Exchange).
    bool owedReplyWait = true;
};

// The whole download on the open channel: erase, every section in 16-byte
// blocks, the version query, the end command, the settle time, completion.
// Stops at the first exchange that fails. Reports and returns the outcome;
// Completed carries the version the device reported.
RunOutcome Download(CHIDDevice &channel, const UpdatePair &pair, const DownloadOptions &options,
                    IJobEvents &events);

// One phase on its own channel: opens the device (as OpenChannel takes it), runs the phase, closes
// the channel on every way out. A failed end command fails the handshake with its final message.
RunOutcome RunHandshake(CHIDDevice &channel, const UpdatePair &pair, const HidDeviceInfo &device,
                        IJobEvents &events, EndAfterHandshake end = EndAfterHandshake::Never);
RunOutcome RunDownload(CHIDDevice &channel, const UpdatePair &pair, const HidDeviceInfo &device,
                       const DownloadOptions &options, IJobEvents &events);
