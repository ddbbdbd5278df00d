// SPDX-License-Identifier: MIT
// A Qt generic plugin that tst_options loads into the real Updater
// (QT_QPA_GENERIC_PLUGINS=operator): it answers every message box with OK and
// closes a window that opened, as an operator would, and says so on stderr
// with the texts it saw. The program's own exit status and words can then be
// checked without a display.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGenericPlugin>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

class Operator : public QObject {
public:
    Operator() {
        connect(&m_timer, &QTimer::timeout, this, &Operator::Poll);
        m_timer.start(5);
    }

private:
    // " [text]" for each push button, in the order they were made.
    static QByteArray Buttons(QWidget &window) {
        QByteArray texts;
        for (QPushButton *button : window.findChildren<QPushButton *>())
            texts += " [" + button->text().toUtf8() + "]";
        return texts;
    }

    void Poll() {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (!box->isVisible())
                return;
            fprintf(stderr, "operator: box [%s] %s\n", box->windowTitle().toUtf8().constData(),
                    box->text().toUtf8().constData());
            if (!box->informativeText().isEmpty())
                fprintf(stderr, "operator: hint %s\n", box->informativeText().toUtf8().constData());
            fprintf(stderr, "operator: box buttons%s\n", Buttons(*box).constData());
            box->button(QMessageBox::Ok)->click();
            return;
        }
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(window) && window->isVisible()) {
                fprintf(stderr, "operator: buttons%s\n", Buttons(*window).constData());
                fprintf(stderr, "operator: closes [%s]\n",
                        window->windowTitle().toUtf8().constData());
                window->close();
            }
        }
    }

    QTimer m_timer;
};

} // namespace

class OperatorPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "operator.json")
public:
    QObject *create(const QString &, const QString &) override { return new Operator; }
};

#include "OperatorPlugin.moc"
