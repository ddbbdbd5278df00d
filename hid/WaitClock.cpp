// SPDX-License-Identifier: MIT
#include "WaitClock.h"

#include <thread>

namespace {

// Supplies the real-time WaitClock as one object without state of its own, shared by all callers
// of Steady.
class SteadyClock : public WaitClock {
public:
    time_point Now() const override { return std::chrono::steady_clock::now(); }
    void SleepUntil(time_point t) override { std::this_thread::sleep_until(t); }
};

} // namespace

WaitClock &WaitClock::Steady() {
    static SteadyClock clock;
    return clock;
}
