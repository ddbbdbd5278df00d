// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Makes a thread that runs body; throws std::system_error when it cannot.
using StartThread = std::function<std::thread(std::function<void()> body)>;
// A plain std::thread.
std::thread NewThread(std::function<void()> body);

// A device run's thread, the same for every face: made through a StartThread,
// it tells when its body has returned, and is joined by its owner, at the
// latest when the worker goes. Owned by one thread, the face's.
class Worker {
public:
    Worker() = default;
    ~Worker() { Join(); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs body on a thread start makes; what start throws goes to the caller.
    void Start(const StartThread &start, std::function<void()> body);
    // Started, and its body has not returned yet.
    bool Running() const { return m_bRunning; }
    // Waits for the thread, if there is one.
    void Join();

private:
    std::thread m_thread;
    std::atomic<bool> m_bRunning{false};
};
