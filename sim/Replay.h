// SPDX-License-Identifier: MIT
#pragma once

#include "Responder.h"
#include "capture/Capture.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The first host frame that differs from the captured one.
struct Divergence {
    size_t index = 0;                    // among the host's frames, from 0
    std::vector<unsigned char> expected; // empty: the capture had no more frames
    std::vector<unsigned char> received;
    std::string Text() const;
};

// A device that answers as a captured one did: each frame the host sends
// with the reports read after the captured frame, at the captured delays
// (divided by speed). After a divergence it answers nothing more. A capture
// that was cut (a killed run's) goes silent at the cut: frames past it are
// no divergence.
class CaptureReplay : public Responder {
public:
    explicit CaptureReplay(const capture::Capture &capture, double speed = 1.0, bool cut = false);

    Reaction Opened(TimePoint now) override;
    Reaction Receive(const unsigned char *data, int length, TimePoint now) override;

    std::optional<Divergence> divergence() const;
    // Captured host frames not received yet.
    size_t framesLeft() const;
    // Host frames received after the cut of a cut capture.
    size_t framesPastCut() const;

private:
    struct Step {
        capture::Event::Kind kind; // Open, Write or WriteFailed
        std::vector<unsigned char> frame;
        std::vector<std::pair<long long, std::vector<unsigned char>>> answers; // delay in us
        long long goneAfterUs = -1;
    };
    Reaction AnswerOf(const Step &step, TimePoint now) const;

    mutable std::mutex m_mutex;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    size_t m_frames = 0; // host frames received
    double m_speed;
    bool m_bCut;
    size_t m_pastCut = 0;
    std::optional<Divergence> m_divergence;
};

} // namespace sim
