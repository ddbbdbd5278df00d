// SPDX-License-Identifier: MIT
#pragma once

#include "DeviceModel.h"
#include "ReplySchedule.h"

#include <chrono>
#include <optional>
#include <vector>

namespace sim {

// What a device does with one frame received, or with a channel opened.
struct Reaction {
    bool writeFails = false; // the host's write fails
    bool reached = true;     // the frame reached the device
    std::vector<TimedReport> reports;
    // It goes then; what it sent before still arrives.
    std::optional<TimePoint> goneAt;
    // It goes on this frame (goneAt says when): an in-process device at
    // once, with nothing more arriving.
    bool vanished = false;
};

// How a simulated device answers, in-process or served through the kernel:
// as its model does, or as a captured device did (CaptureReplay).
class Responder {
public:
    virtual ~Responder() = default;
    // A host channel opened the device: what it sends before any frame.
    virtual Reaction Opened(TimePoint) { return {}; }
    virtual Reaction Receive(const unsigned char *data, int length, TimePoint received) = 0;
};

// The model's answers, latency after each frame.
class ModelResponder : public Responder {
public:
    explicit ModelResponder(DeviceModel &model, std::chrono::microseconds latency = {})
        : m_model(model), m_latency(latency) {}
    void SetLatency(std::chrono::microseconds latency) { m_latency = latency; }
    Reaction Receive(const unsigned char *data, int length, TimePoint received) override;

private:
    DeviceModel &m_model;
    std::chrono::microseconds m_latency;
};

} // namespace sim
