// SPDX-License-Identifier: MIT
#include "MainThreadQueue.h"

#include <QMetaObject>
#include <QThread>

void MainThreadQueue::Post(std::function<void()> call) {
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    Queue(std::move(call));
}

void MainThreadQueue::Queue(std::function<void()> call) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // By name: a functor would cross Qt's queue itself, out of the mutex's sight.
    QMetaObject::invokeMethod(this, "RunOne", Qt::QueuedConnection);
}

void MainThreadQueue::RunOne() {
    std::function<void()> call;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_calls.empty())
            return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    call();
}
