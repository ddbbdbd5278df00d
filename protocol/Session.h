#pragma once

#include "../config/UpdaterConfig.h"
#include "../image/BinBuffer.h"
#include "UpdateReport.h"

#include <chrono>

class CHIDDevice;

// After "Can't find device": the USB ids looked for, then one line for each
// device that is there but could not be opened, with the system's reason
// (usually a missing udev rule).
void LogDeviceNotFound(const CHIDDevice &device, const UpdaterConfig &config,
                       IUpdateReport &report);

// Puts the device on the open channel into upgrade mode and logs the version
// it reports; enables Update when an image is loaded. A failure ends with its
// final message raised as an error.
void RunHandshake(CHIDDevice &device, const UpdaterConfig &config, const CBinBuffer &image,
                  IUpdateReport &report);

// The whole download on a channel of its own: erase, every section in 16-byte
// blocks, the version query, the end command, settleTime's wait, completion.
// Stops at the first exchange that fails. The channel is closed on every way out.
void RunDownload(const UpdaterConfig &config, const CBinBuffer &image, IUpdateReport &report,
                 std::chrono::milliseconds settleTime);
