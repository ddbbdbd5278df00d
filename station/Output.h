// SPDX-License-Identifier: MIT
#pragma once

#include "Listener.h"
#include "hid/HidBackend.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;

namespace station {

// The lines updater-cli prints, and the station window with -v. Three writers: plain lines (not a
// terminal: no control characters), a terminal with one live line per device redrawn below the
// other lines, or one JSON object per line. A stream that refuses a write gets nothing more. Main
// thread only.
class Output : public Listener {
public:
    enum class Mode { Plain, Terminal, Json };
    static std::unique_ptr<Output> Make(QIODevice &out, QIODevice &err, Mode mode);
    ~Output() override = default;

    // Result lines only: no notices, log lines, phases or progress.
    void SetQuiet(bool quiet) { m_bQuiet = quiet; }

    // One matching device; checked: whether it was tried, opened says how
    // that went (reason: why not).
    virtual void Device(const HidDeviceInfo &device, bool checked, bool opened,
                        const QString &reason) = 0;
    // The terminal's height in rows, asked at every redraw (0: unknown).
    virtual void SetRows(std::function<int()> rows) { (void)rows; }

    void Several(bool several) override { m_bSeveral = several; }

    // The text Device shows, for lists inside an error's details.
    static QString DeviceText(const HidDeviceInfo &device);
    // The path, then the serial and the USB port where known.
    static QString Who(const DeviceView &device);

protected:
    Output(QIODevice &out, QIODevice &err) : m_out(out), m_err(err) {}
    void Write(QIODevice &to, const QByteArray &bytes);
    QString Prefix(const DeviceView &device) const;
    bool Quiet() const { return m_bQuiet; }

    QIODevice &m_out;
    QIODevice &m_err;

private:
    bool m_bSeveral = false;
    bool m_bQuiet = false;
    bool m_bOutFailed = false;
    bool m_bErrFailed = false;
};

} // namespace station
