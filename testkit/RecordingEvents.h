// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/JobEvents.h"
#include "protocol/Results.h"

#include <QStringList>

#include <mutex>

// Records what a run reports, as lines: "log: ...", "progress: B/T N",
// "settled", and the outcome as "<phase> <result>: <message>" with phase
// "handshake" or "download" and the result's name (results::Spelling). Any
// thread.
class RecordingEvents : public IJobEvents {
public:
    void Log(const Message &line) override {
        Add("log: " + QString::fromStdString(line.English()));
    }
    void Progress(const DownloadProgress &p) override {
        Add(QString("progress: %1/%2 %3").arg(p.blocks).arg(p.totalBlocks).arg(p.thousandths));
    }
    void Settled() override { Add("settled"); }
    void Outcome(const RunOutcome &outcome) override {
        Add(QString("%1 %2: %3")
                .arg(outcome.phase == RunOutcome::Phase::Handshake ? "handshake" : "download")
                .arg(results::Of(outcome.result).name)
                .arg(QString::fromStdString(outcome.message.English())));
    }

    QStringList Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Events other than progress.
    QStringList Messages() {
        QStringList out;
        for (const QString &e : Events())
            if (!e.startsWith("progress"))
                out << e;
        return out;
    }

private:
    void Add(const QString &event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events << event;
    }
    std::mutex m_mutex;
    QStringList m_events;
};
