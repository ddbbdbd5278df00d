// SPDX-License-Identifier: MIT
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QScreen>

// Finds push buttons by exact text and, from a 5 ms timer, records the message box that is the
// active modal widget, then clicks it away, one box per poll.
QPushButton *FindButton(QWidget &window, const char *text) {
    for (QPushButton *b : window.findChildren<QPushButton *>())
        if (b->text() == QLatin1String(text))
            return b;
    return nullptr;
}

BoxAnswerer::BoxAnswerer() {
    connect(&m_timer, &QTimer::timeout, this, &BoxAnswerer::Poll);
    m_timer.start(5);
}

void BoxAnswerer::Poll() {
    // The cast gives null both when nothing is modal and when the modal widget is another kind of
    // dialog, which is therefore left alone.
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
        return;
    boxes.append({box->windowTitle(), box->icon(), box->text(), box->informativeText(),
                  box->detailedText(), box->frameGeometry(), box->screen()->availableGeometry()});
    // Runs before the click, while the box is still open.
    if (logSource)
        logAtBox.append(logSource());
    if (onBox)
        onBox(boxes.last());
    QAbstractButton *button = box->button(answer);
    (button ? button : box->button(QMessageBox::Ok))->click();
}

QStringList BoxAnswerer::Texts() const {
    QStringList texts;
    for (const Box &b : boxes)
        texts << b.text;
    return texts;
}
