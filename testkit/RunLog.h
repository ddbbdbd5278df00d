// SPDX-License-Identifier: MIT
#pragma once

#include "station/Listener.h"

#include <QStringList>

// What a station's runs went through, as the station told its faces: one
// word an event ("started", "download", "finishing", the result's word,
// "gone"), each after the run's serial: "A started", "A download", ...
class RunLog : public station::Listener {
public:
    void Notice(const QString &) override {}
    void Warning(const QString &, const QStringList &) override {}
    void Error(const QString &, int, const QStringList &) override {}
    void Started(const station::Run &run) override { Add(run, "started"); }
    void Staged(const station::Run &run) override {
        Add(run, run.stage == station::Stage::Download ? "download" : "finishing");
    }
    void Log(const station::Run &, const Message &) override {}
    void Progress(const station::Run &) override {}
    void Ended(const station::Run &run, const station::Tally &) override {
        Add(run, station::ResultWord(run.result.Ending()));
    }
    void Gone(const QString &path) override { events << path + " gone"; }

    QStringList events;

private:
    void Add(const station::Run &run, const QString &word) {
        events << run.device.serial + ' ' + word;
    }
};
