// SPDX-License-Identifier: MIT
#pragma once

#include "../config/UpdaterConfig.h"
#include "../image/BinBuffer.h"
#include "UpdateReport.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

class CHIDDevice;

// After "Can't find device": the USB ids looked for, then one line for each
// device that is there but could not be opened, with the system's reason
// (usually a missing udev rule).
void LogDeviceNotFound(const CHIDDevice &device, const UpdaterConfig &config,
                       IUpdateReport &report);
// Those lines for the devices the last open could not open.
void LogOpenFailures(const CHIDDevice &device, IUpdateReport &report);

// Opens device on the one device at devicePath, or with an empty path on
// every device with the configured ids (index 0 is the one used). Returns the
// number opened.
int OpenChannel(CHIDDevice &device, const UpdaterConfig &config, const std::string &devicePath);

// Puts the device on the open channel into upgrade mode and logs the version
// it reports; enables Update when an image is loaded. A failure ends with its
// final message raised as an error. Returns the device's version string when
// the device accepted.
std::optional<std::string> RunHandshake(CHIDDevice &device, const UpdaterConfig &config,
                                        const CBinBuffer &image, IUpdateReport &report);

// What a face other than the window adds to a download.
struct DownloadOptions {
    // The device to open; empty: the first with the configured ids.
    std::string devicePath;
    // Checked before every exchange: once set, the download ends there with
    // kDownloadStopped as its final message.
    const std::atomic<bool> *stop = nullptr;
};

extern const char kDownloadStopped[];

// The whole download on a channel of its own: erase, every section in 16-byte
// blocks, the version query, the end command, settleTime's wait, completion.
// Stops at the first exchange that fails. The channel is closed on every way
// out. Returns the version the device reported, only when completion was
// reported.
std::optional<std::string> RunDownload(const UpdaterConfig &config, const CBinBuffer &image,
                                       IUpdateReport &report, std::chrono::milliseconds settleTime,
                                       const DownloadOptions &options = {});
