// SPDX-License-Identifier: MIT
#pragma once

#include "BoxAnswerer.h"
#include "app/UpdaterDlg.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <memory>

// Drives a real UpdaterDlg as an operator does: presses its buttons, answers
// its boxes, reads its log pane, and waits for its download worker.
class DialogDriver {
public:
    // Builds and shows the dialog on backend: its bundle must be in place.
    void Open(HidBackend &backend);
    // Destroys the dialog, which waits for its worker.
    void Close();

    // By name, not by text: the window may speak another language.
    QPushButton *ConnectButton() { return dlg->findChild<QPushButton *>("connectButton"); }
    QPushButton *UpdateButton() { return dlg->findChild<QPushButton *>("updateButton"); }
    QProgressBar *Bar() { return dlg->findChild<QProgressBar *>(); }
    QLabel *TimeLabel() { return dlg->findChild<QLabel *>(); }
    QString Log() { return LogOf(*dlg); }
    QStringList LogLines();
    // The log pane's text of any dialog, driven or not.
    static QString LogOf(const QWidget &dlg);

    // Presses a button only when it is enabled, as an operator can.
    bool Press(QPushButton *button);
    // Waits until the worker has returned and boxCount boxes were answered.
    bool WaitForWorker(int boxCount, int timeoutMs = 60000);

    BoxAnswerer boxes;
    std::unique_ptr<UpdaterDlg> dlg;
};
