#include "UpdaterDlg.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    UpdaterDlg dialog(nullptr);
    dialog.show();
    return app.exec();
}
