// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/UpdateReport.h"

#include <QStringList>

#include <mutex>

// Records what a run reports, as lines: "log: ...", "progress: B/T N",
// "settled", and the outcome as "<phase> <result>: <message>" with phase
// "handshake" or "download" and result "completed", "failed", "no device"
// or "stopped".
class RecordingReport : public IUpdateReport {
public:
    void WriteLog(const char *text) override { Add("log: " + QString::fromUtf8(text)); }
    void Progress(const DownloadProgress &p) override {
        Add(QString("progress: %1/%2 %3").arg(p.blocks).arg(p.totalBlocks).arg(p.thousandths));
    }
    void Settled() override { Add("settled"); }
    void Finished(const RunOutcome &outcome) override {
        static const char *results[] = {"completed", "failed", "no device", "stopped"};
        Add(QString("%1 %2: %3")
                .arg(outcome.phase == RunOutcome::Phase::Handshake ? "handshake" : "download")
                .arg(results[int(outcome.result)])
                .arg(QString::fromStdString(outcome.message)));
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
