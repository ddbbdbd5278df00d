// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceModel.h"

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

// When the device's answers go out: the same for every transport, so the
// in-process device and the kernel one misbehave alike.
namespace sim {

using TimePoint = std::chrono::steady_clock::time_point;

// An input report and when the device sends it.
struct TimedReport {
    TimePoint due;
    std::vector<unsigned char> bytes;
};

// The reports a frame received at `received` makes the device send: an
// earlier frame's held answer at once, the answer latency (and its delay)
// later, noise a millisecond apart after it, then the duplicate. A frame
// whose write failed, or on which the device vanished, sends nothing.
std::vector<TimedReport> ReplySchedule(const Response &response, TimePoint received,
                                       std::chrono::microseconds latency);

// Input reports waiting to go out, by due time; reports due together go in
// the order they were added.
class ReportQueue {
public:
    // An empty report is dropped: it never reaches the host.
    void Add(TimedReport report);
    void Add(const std::vector<TimedReport> &reports);
    bool empty() const { return m_reports.empty(); }
    // When the first report is due; TimePoint::max() when none waits.
    TimePoint NextDue() const;
    // The first report, if it is due by now.
    std::optional<std::vector<unsigned char>> PopDue(TimePoint now);

private:
    std::deque<TimedReport> m_reports;
};

} // namespace sim
