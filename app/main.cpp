// SPDX-License-Identifier: MIT
#include "../config/Bundle.h"
#include "Options.h"
#include "UpdaterDlg.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[]) {
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Help and version print without a window, so without a display.
    const UpdaterOptions early = ParseUpdaterOptions(args);
    if (early.action == UpdaterOptions::Action::Help) {
        QCoreApplication core(argc, argv);
        fputs(UpdaterHelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (early.action == UpdaterOptions::Action::Version) {
        fputs(UpdaterVersionText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    QApplication app(argc, argv);
    const UpdaterOptions options = ParseUpdaterOptions(QCoreApplication::arguments());
    if (options.action == UpdaterOptions::Action::Error) {
        fprintf(stderr, "Updater: %s\nRun Updater --help for the options.\n",
                options.error.toLocal8Bit().constData());
        return 2;
    }
    QString resources;
    if (!options.bundle.isEmpty())
        resources = QFile::decodeName(
            BundleResources(QFile::encodeName(options.bundle).toStdString()).c_str());
    UpdaterDlg dialog(resources, nullptr);
    dialog.show();
    return app.exec();
}
