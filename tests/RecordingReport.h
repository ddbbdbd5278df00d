// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/UpdateReport.h"

#include <QStringList>

#include <atomic>
#include <mutex>

// Records what the handshake or the download reports, as lines:
// "log: ...", "error: ...", "info: ...", "progress: N", "connect: on", ...
class RecordingReport : public IUpdateReport {
public:
    void WriteLog(const char *text) override { Add("log: " + QString::fromUtf8(text)); }
    void SetEnabled(Button button, bool enabled) override {
        Add(QString(button == Button::Connect ? "connect: " : "update: ") +
            (enabled ? "on" : "off"));
    }
    void ClearUpdating() override {
        updating = false;
        Add("cleared");
    }
    void ErrMsg(const std::string &text) override { Add("error: " + QString::fromStdString(text)); }
    void InfoMsg(const std::string &text) override { Add("info: " + QString::fromStdString(text)); }
    void UpdateProgress(double value) override { Add("progress: " + QString::number(value)); }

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

    std::atomic<bool> updating{true};

private:
    void Add(const QString &event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events << event;
    }
    std::mutex m_mutex;
    QStringList m_events;
};
