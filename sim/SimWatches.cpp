// SPDX-License-Identifier: MIT
#include "SimWatches.h"

namespace sim {

// One watch, called until it ends.
class SimWatches::Entry : public HotPlugWatch {
public:
    // Ids only count up and are not reused, so erasing by id removes this watch alone.
    Entry(SimWatches &watches, DevicesChanged changed) : m_watches(watches) {
        std::lock_guard<std::mutex> lock(m_watches.m_mutex);
        m_id = ++m_watches.m_lastId;
        m_watches.m_calls[m_id] = std::move(changed);
    }
    // Takes the lock that Notify holds during its calls, so once this returns the callback is
    // neither running nor called again. The SimWatches must outlive its entries.
    ~Entry() override {
        std::lock_guard<std::mutex> lock(m_watches.m_mutex);
        m_watches.m_calls.erase(m_id);
    }

private:
    SimWatches &m_watches;
    int m_id = 0;
};

std::unique_ptr<HotPlugWatch> SimWatches::Watch(DevicesChanged changed) {
    return std::make_unique<Entry>(*this, std::move(changed));
}

void SimWatches::Notify(const std::vector<std::string> &gone) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A lost change is not kept for later.
    if (m_lost)
        return;
    for (const auto &call : m_calls)
        call.second(gone);
}

void SimWatches::SetLost(bool lost) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lost = lost;
}

} // namespace sim
