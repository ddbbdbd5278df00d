// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Calls handed from a job's thread to the thread that shows its events (the
// thread this object belongs to), in the order made. The calls wait in a
// queue with a lock of its own, which ThreadSanitizer sees, unlike the locks
// inside Qt's event queue: only a wake-up with no data of ours crosses there.
class MainThreadQueue : public QObject {
    Q_OBJECT
public:
    // Runs call on this object's thread: at once there; from another thread
    // after every call posted before it, or never if the queue is destroyed
    // first.
    void Post(std::function<void()> call);
    // As Post, but queued on this object's thread too: for a caller that may
    // hold a lock the call would take.
    void Queue(std::function<void()> call);

private:
    // One call per wake-up, so that a call that opens a box lets the next ones
    // run inside the box's event loop, as their own events would.
    Q_INVOKABLE void RunOne();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};
