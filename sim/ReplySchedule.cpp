// SPDX-License-Identifier: MIT
#include "ReplySchedule.h"

#include <algorithm>

namespace sim {

using std::chrono::milliseconds;

// Turns a Response into timed reports and keeps them sorted until they are due. ReplySchedule
// fixes the send times from the moment of receipt; its result need not be in time order, since
// ReportQueue sorts on Add. A transport can then wait until NextDue and call PopDue, which yields
// one report a call, until it returns nothing.
std::vector<TimedReport> ReplySchedule(const Response &response, TimePoint received,
                                       std::chrono::microseconds latency) {
    std::vector<TimedReport> out;
    if (response.writeFails || response.vanish)
        return out;
    // Comes before the hasReply test, so a frame left unanswered still lets the earlier answer
    // out.
    if (!response.heldReply.empty())
        out.push_back({received, response.heldReply});
    if (!response.hasReply)
        return out;
    // With a latency of 2 ms and a delay of 100 ms, the reply is due after 102 ms and the first
    // noise report after 103.
    const TimePoint due = received + latency + milliseconds(response.delayMs);
    out.push_back({due, response.reply});
    for (size_t i = 0; i < response.noise.size(); ++i)
        out.push_back({due + milliseconds(i + 1), response.noise[i]});
    if (response.hasDuplicate)
        out.push_back({due + milliseconds(response.duplicateAfterMs), response.reply});
    return out;
}

void ReportQueue::Add(TimedReport report) {
    if (report.bytes.empty())
        return;
    const auto at =
        std::upper_bound(m_reports.begin(), m_reports.end(), report.due,
                         [](TimePoint due, const TimedReport &queued) { return due < queued.due; });
    m_reports.insert(at, std::move(report));
}

void ReportQueue::Add(const std::vector<TimedReport> &reports) {
    for (const TimedReport &report : reports)
        Add(report);
}

TimePoint ReportQueue::NextDue() const {
    return m_reports.empty() ? TimePoint::max() : m_reports.front().due;
}

std::optional<std::vector<unsigned char>> ReportQueue::PopDue(TimePoint now) {
    if (m_reports.empty() || m_reports.front().due > now)
        return std::nullopt;
    std::vector<unsigned char> bytes = std::move(m_reports.front().bytes);
    m_reports.pop_front();
    return bytes;
}

} // namespace sim
