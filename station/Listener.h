// SPDX-License-Identifier: MIT
#pragma once

#include "Run.h"
#include "text/Message.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace station {

struct Pair;
struct Settings;

// A face of the station: the terminal's lines, the JSON, the window. Each
// hears every run's changes and reads the run as the station keeps it. Main
// thread only.
class Listener {
public:
    virtual ~Listener() = default;

    // Text for the operator.
    virtual void Notice(const QString &text) = 0;
    virtual void Warning(const QString &text, const QStringList &devices) = 0;
    // A problem that ends the station; details are the lines that explain it.
    virtual void Error(const QString &message, int status, const QStringList &details = {}) = 0;

    // The pair is loaded and the devices are about to be looked for.
    virtual void Begin(const Settings &settings, const Pair &pair) {
        (void)settings;
        (void)pair;
    }
    // Several devices run: their lines name them.
    virtual void Several(bool several) { (void)several; }
    virtual void Started(const Run &run) = 0;
    // The run's stage moved on from its handshake.
    virtual void Staged(const Run &run) = 0;
    virtual void Log(const Run &run, const Message &line) = 0;
    // At most once a percent.
    virtual void Progress(const Run &run) = 0;
    // run.result is set; the tally counts it.
    virtual void Ended(const Run &run, const Tally &tally) = 0;
    // Station: the device at path is seen gone, during its run or after it
    // (it may be said more than once).
    virtual void Gone(const QString &path) { (void)path; }
    // Now and then, and whenever a run moves: the runs under way. last:
    // the station has ended, and none shows any more.
    virtual void Running(const Tally &tally, bool last) {
        (void)tally;
        (void)last;
    }
    // The station has ended with status.
    virtual void Summary(const Tally &tally, int status) {
        (void)tally;
        (void)status;
    }
};

// Tells every listener it holds, in the order they were added.
class Listeners : public Listener {
public:
    void Add(Listener &listener) { m_all.push_back(&listener); }

    void Notice(const QString &text) override;
    void Warning(const QString &text, const QStringList &devices) override;
    void Error(const QString &message, int status, const QStringList &details = {}) override;
    void Begin(const Settings &settings, const Pair &pair) override;
    void Several(bool several) override;
    void Started(const Run &run) override;
    void Staged(const Run &run) override;
    void Log(const Run &run, const Message &line) override;
    void Progress(const Run &run) override;
    void Ended(const Run &run, const Tally &tally) override;
    void Gone(const QString &path) override;
    void Running(const Tally &tally, bool last) override;
    void Summary(const Tally &tally, int status) override;

private:
    std::vector<Listener *> m_all;
};

} // namespace station
