// SPDX-License-Identifier: MIT
#include "Responder.h"

namespace sim {

// Passes a frame to the model and turns its Response into a Reaction with send times, taking a
// grown frame list as the sign that the write reached the device.
Reaction ModelResponder::Receive(const unsigned char *data, int length, TimePoint received) {
    const size_t before = m_model.frames().size();
    const Response response = m_model.Receive(data, length);
    Reaction reaction;
    reaction.writeFails = response.writeFails;
    reaction.reached = m_model.frames().size() > before;
    reaction.reports = ReplySchedule(response, received, m_latency);
    if (response.vanish) {
        reaction.vanished = true;
        reaction.goneAt = received;
    }
    return reaction;
}

} // namespace sim
