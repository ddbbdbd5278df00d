// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// The hot-plug watches made on a simulated backend: each is told of every
// change from the time it is made until it ends.
class SimWatches {
public:
    std::unique_ptr<HotPlugWatch> Watch(DevicesChanged changed);
    // Calls every watch with the lock held: a call must not make or end a
    // watch on its own thread.
    void Notify(const std::vector<std::string> &gone);
    // From now on changes are lost, as where events do not reach a process.
    void SetLost(bool lost);

private:
    class Entry;

    std::mutex m_mutex;
    int m_lastId = 0;
    bool m_lost = false;
    std::map<int, DevicesChanged> m_calls;
};

} // namespace sim
