// SPDX-License-Identifier: MIT
#include "RunHistory.h"

// Turns the phases of a run into one history row, begun once and ended once. A completed handshake
// is only remembered; its version is added to the download outcome that later ends the row. The
// mutex guards this state and is held during the history calls.
void RunTrace::Begin(const HidDeviceInfo &device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bOpen)
        EndLocked(m_handshake);
    RunBegin run = m_run;
    // A device with neither path nor vendor id keeps the one given at construction.
    if (!device.path.empty() || device.vendorId != 0)
        run.device = device;
    m_key = m_history.Begin(run);
    m_bOpen = true;
    m_blocks = 0;
    m_handshake = RunOutcome();
}

void RunTrace::Continue(const HidDeviceInfo &device) {
    {
        // Released before Begin, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bOpen)
            return;
    }
    Begin(device);
}

void RunTrace::Blocks(long long blocks) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks = blocks;
}

void RunTrace::Phase(const RunOutcome &outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (outcome.phase == RunOutcome::Phase::Handshake &&
        outcome.result == RunOutcome::Result::Completed) {
        m_handshake = outcome;
        m_handshake.handshaken = true;
        m_handshake.versionBefore = outcome.version;
        return;
    }
    RunOutcome ended = outcome;
    if (outcome.phase == RunOutcome::Phase::Download && m_handshake.handshaken) {
        ended.handshaken = true;
        ended.versionBefore = m_handshake.versionBefore;
    }
    EndLocked(ended);
}

void RunTrace::End(const RunOutcome &outcome) {
    std::lock_guard<std::mutex> lock(m_mutex);
    EndLocked(outcome);
}

void RunTrace::EndLocked(const RunOutcome &outcome) {
    // A run that failed before it began still gets a row, for example when its thread could not
    // start.
    if (!m_bOpen)
        m_key = m_history.Begin(m_run);
    m_bOpen = false;
    m_history.End(m_key, outcome, m_blocks);
}
