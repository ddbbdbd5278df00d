// SPDX-License-Identifier: MIT
#pragma once

#include "Capture.h"

#include <functional>
#include <string>

namespace capture {

// A capture as a person reads it: what the run was, each frame written as
// its command with its replies and their delays, the retries, how it ended,
// and where a capture without its end line was cut. Every text from the
// file is escaped (text/Escape.h), so the lines are the only line breaks.
std::string Show(const Capture &capture, const Cut &cut = Cut());
// The same handed to write a piece at a time; false, and no more pieces,
// once write returns false.
bool Show(const Capture &capture, const Cut &cut,
          const std::function<bool(const std::string &)> &write);

} // namespace capture
