// SPDX-License-Identifier: MIT
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QRect>
#include <QStringList>
#include <QTimer>

#include <functional>

class QPushButton;
class QWidget;

// The push button of window with this text.
QPushButton *FindButton(QWidget &window, const char *text);

// Answers every message box that becomes the active modal widget: records its
// title, icon and text, and presses OK (or the answer chosen). Polls on the event loop, so it also
// answers boxes shown inside a constructor or a slot.
class BoxAnswerer : public QObject {
    Q_OBJECT
public:
    struct Box {
        QString title;
        QMessageBox::Icon icon;
        QString text;
        QString informativeText;
        QString detailedText;
        QRect frame;  // where it opened
        QRect screen; // the available part of its screen
    };

    BoxAnswerer();

    QList<Box> boxes;
    // The log pane's text at the moment each box appeared.
    QStringList logAtBox;
    // Where to read the log from when a box appears (optional).
    std::function<QString()> logSource;
    // Called with each box while it is still shown (optional).
    std::function<void(const Box &)> onBox;
    // The button pressed on a box that has it; OK on any other.
    QMessageBox::StandardButton answer = QMessageBox::Ok;

    QStringList Texts() const;

private:
    void Poll();
    QTimer m_timer;
};
