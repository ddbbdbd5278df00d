// SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <functional>
#include <mutex>

// Calls handed from a run's worker to the thread that shows its reports, in
// the order made. The queue has a lock of its own, which ThreadSanitizer sees,
// unlike the locks inside Qt's event queue: only a wake-up with no data of
// ours may cross there.
class CallQueue {
public:
    void Push(std::function<void()> call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Runs the oldest call, outside the lock; false when there was none.
    bool RunOne() {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_calls.empty())
                return false;
            call = std::move(m_calls.front());
            m_calls.pop_front();
        }
        call();
        return true;
    }

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};
