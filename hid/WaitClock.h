// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>

// The time a channel's waits run on. Real channels wait on the steady clock;
// a simulated device may run on a virtual clock instead, so that tests and
// fuzzers go through every time-out at full speed.
class WaitClock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;
    virtual time_point Now() const = 0;
    // Returns at t, or at once when t has passed.
    virtual void SleepUntil(time_point t) = 0;
    // True when time moves only by SleepUntil: nothing else can happen while
    // somebody waits, so a waiter sleeps to its next event instead of blocking.
    virtual bool IsVirtual() const { return false; }

    void SleepFor(duration d) { SleepUntil(Now() + d); }

    static WaitClock &Steady();
};

// Time that stands still until a waiter sleeps; SleepUntil(t) moves it to t
// at once. Serves the channel of one thread at a time.
class VirtualClock : public WaitClock {
public:
    VirtualClock() : m_ticks(std::chrono::steady_clock::now().time_since_epoch().count()) {}

    time_point Now() const override { return time_point(duration(m_ticks.load())); }
    void SleepUntil(time_point t) override {
        duration::rep now = m_ticks.load();
        const duration::rep to = t.time_since_epoch().count();
        while (now < to && !m_ticks.compare_exchange_weak(now, to)) {
        }
    }
    bool IsVirtual() const override { return true; }

private:
    std::atomic<duration::rep> m_ticks;
};
