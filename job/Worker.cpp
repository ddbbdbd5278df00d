// SPDX-License-Identifier: MIT
#include "Worker.h"

std::thread NewThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

void Worker::Start(const StartThread &start, std::function<void()> body) {
    Join();
    m_bRunning = true;
    try {
        m_thread = start([this, body = std::move(body)]() mutable {
            body();
            body = nullptr; // what it holds goes before its owner hears it ended
            m_bRunning = false;
        });
    } catch (...) {
        m_bRunning = false;
        throw;
    }
}

void Worker::Join() {
    if (m_thread.joinable())
        m_thread.join();
}
