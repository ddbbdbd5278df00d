// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceModel.h"
#include "KernelDevice.h"

#include <chrono>
#include <string>
#include <vector>

namespace sim {

// Serves the model on a kernel device until stopFd turns readable, the
// kernel fails the device, or the model vanishes (which unplugs the device).
// Returns one line per output report received: "<microseconds> <hex>" (on
// the monotonic clock, CLOCK_MONOTONIC), or
// "host-fault <hex>" for a report a correct host would not send.
std::vector<std::string> Serve(KernelDevice &device, DeviceModel &model, int stopFd,
                               std::chrono::microseconds latency);

} // namespace sim
