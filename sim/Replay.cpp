// SPDX-License-Identifier: MIT
#include "Replay.h"

#include <algorithm>

namespace sim {

using Kind = capture::Event::Kind;

// Replays a capture as a list of steps, one for each captured open or host write, holding the
// reports that followed it. Opened and Receive move through the list with m_next, and AnswerOf
// turns a step's stored delays into times counted from now. The first frame that differs is kept
// as the divergence, after which both return empty reactions. One mutex guards the position, the
// counters and the divergence, so they can be read while another thread sends frames.
std::string Divergence::Text() const {
    return "the host's frame " + std::to_string(index) + " differs from the capture: expected " +
           (expected.empty() ? std::string("no more frames")
                             : capture::Hex(expected.data(), expected.size())) +
           ", received " + capture::Hex(received.data(), received.size());
}

// Delays are kept relative to the latest step: a write at 1000 us and a read at 3500 us store
// 2500, which AnswerOf makes 1250 at speed 2. A speed that is not positive counts as 1. Of several
// Gone events after one step, the first counts.
CaptureReplay::CaptureReplay(const capture::Capture &capture, double speed, bool cut)
    : m_speed(speed > 0 ? speed : 1.0), m_bCut(cut) {
    long long stepUs = 0;
    for (const capture::Event &e : capture.events) {
        switch (e.kind) {
        case Kind::Open:
        case Kind::Write:
        case Kind::WriteFailed:
            m_steps.push_back({e.kind, e.bytes, {}, -1});
            stepUs = e.us;
            break;
        case Kind::Read:
        case Kind::Gone:
            // What came before the first open came on no channel.
            if (m_steps.empty())
                break;
            if (e.kind == Kind::Read)
                m_steps.back().answers.emplace_back(e.us - stepUs, e.bytes);
            else if (m_steps.back().goneAfterUs < 0)
                m_steps.back().goneAfterUs = e.us - stepUs;
            break;
        case Kind::End:
            break;
        }
    }
}

Reaction CaptureReplay::AnswerOf(const Step &step, TimePoint now) const {
    auto at = [this, now](long long us) {
        // At most about three years on: no time point overflows.
        const double ns = std::min(double(us) * 1000 / m_speed, 1e17);
        return now + std::chrono::duration_cast<TimePoint::duration>(
                         std::chrono::nanoseconds(static_cast<long long>(ns)));
    };
    Reaction answer;
    // A write that failed in the capture must still match its frame, and then fails again.
    answer.writeFails = step.kind == Kind::WriteFailed;
    for (const auto &reply : step.answers)
        answer.reports.push_back({at(reply.first), reply.second});
    if (step.goneAfterUs >= 0)
        answer.goneAt = at(step.goneAfterUs);
    return answer;
}

Reaction CaptureReplay::Opened(TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An open that the capture does not have next is no divergence: it gets no reports and the
    // position stays.
    if (m_divergence || m_next >= m_steps.size() || m_steps[m_next].kind != Kind::Open)
        return {};
    return AnswerOf(m_steps[m_next++], now);
}

Reaction CaptureReplay::Receive(const unsigned char *data, int length, TimePoint now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::vector<unsigned char> received(data, data + std::max(length, 0));
    // Counted before the divergence test, so the number covers frames that get no answer too.
    const size_t index = m_frames++;
    if (m_divergence)
        return {};
    // A channel opened in the capture that the host did not open again is
    // passed over: its answers went to a channel that no longer is.
    while (m_next < m_steps.size() && m_steps[m_next].kind == Kind::Open)
        ++m_next;
    // Has to come before the comparison, which would take running out of steps for a divergence.
    if (m_next >= m_steps.size() && m_bCut) {
        ++m_pastCut; // the capture says nothing of it: the device is silent
        return {};
    }
    // Length and bytes must both match. On a mismatch m_next stays, so framesLeft still counts the
    // expected frame.
    if (m_next >= m_steps.size() || m_steps[m_next].frame != received) {
        Divergence d;
        d.index = index;
        if (m_next < m_steps.size())
            d.expected = m_steps[m_next].frame;
        d.received = received;
        m_divergence = d;
        return {};
    }
    return AnswerOf(m_steps[m_next++], now);
}

size_t CaptureReplay::framesPastCut() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pastCut;
}

std::optional<Divergence> CaptureReplay::divergence() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_divergence;
}

size_t CaptureReplay::framesLeft() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return size_t(std::count_if(m_steps.begin() + std::ptrdiff_t(std::min(m_next, m_steps.size())),
                                m_steps.end(), [](const Step &s) { return s.kind != Kind::Open; }));
}

} // namespace sim
