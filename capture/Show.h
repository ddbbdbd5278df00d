// SPDX-License-Identifier: MIT
#pragma once

#include "Capture.h"

#include <string>

namespace capture {

// A capture as a person reads it: what the run was, each frame written as
// its command with its replies and their delays, the retries, how it ended,
// and where a capture a killed run left was cut.
std::string Show(const Capture &capture, const Cut &cut = Cut());

} // namespace capture
