// SPDX-License-Identifier: MIT
#pragma once

#include <QtCore/QCoreApplication>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

// The dialog's widget set; the widgets belong to the dialog, not to this record.
class Ui_Dialog {
public:
    // All of these are null until setupUi runs, so UpdaterDlg calls it before it touches any
    // widget.
    QGridLayout *gridLayout = nullptr;
    QTextEdit *messageEdit = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *connectButton = nullptr;
    QPushButton *updateButton = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *timeLabel = nullptr;

    void setupUi(QWidget *dialog) {
        // A name the caller has already set is kept.
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QString::fromUtf8("Dialog"));
        dialog->resize(480, 300);

        // Made with the dialog as parent, the grid becomes the dialog's own layout.
        gridLayout = new QGridLayout(dialog);
        gridLayout->setSpacing(6);
        gridLayout->setContentsMargins(11, 11, 11, 11);

        messageEdit = new QTextEdit(dialog);
        messageEdit->setReadOnly(true);
        gridLayout->addWidget(messageEdit, 0, 0, 1, 1);

        // Has no parent yet; addLayout below hands it to the grid, which then owns it.
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setSpacing(6);

        connectButton = new QPushButton(dialog);
        connectButton->setObjectName(QString::fromUtf8("connectButton"));
        QSizePolicy fixed(QSizePolicy::Fixed, QSizePolicy::Fixed);
        fixed.setHorizontalStretch(0);
        fixed.setVerticalStretch(0);
        // setSizePolicy replaces the whole policy, so the button's own height-for-width flag is
        // copied in first; the second button does the same with this shared object.
        fixed.setHeightForWidth(connectButton->sizePolicy().hasHeightForWidth());
        connectButton->setSizePolicy(fixed);
        horizontalLayout->addWidget(connectButton);

        updateButton = new QPushButton(dialog);
        updateButton->setObjectName(QString::fromUtf8("updateButton"));
        // Disabled until a handshake completes with a non-empty image loaded.
        updateButton->setEnabled(false);
        fixed.setHeightForWidth(updateButton->sizePolicy().hasHeightForWidth());
        updateButton->setSizePolicy(fixed);
        horizontalLayout->addWidget(updateButton);

        progressBar = new QProgressBar(dialog);
        // The scale is thousandths: onUpdateProgress cuts 456.7 to 456 and caps at 1000.
        progressBar->setMaximum(1000);
        progressBar->setValue(0);
        horizontalLayout->addWidget(progressBar);

        timeLabel = new QLabel(dialog);
        horizontalLayout->addWidget(timeLabel);

        gridLayout->addLayout(horizontalLayout, 1, 0, 1, 1);

        // Last, because it writes to widgets that must exist by now.
        retranslateUi(dialog);
    }

    // Calling this again would also undo the title UpdaterDlg sets from the pair and put the
    // elapsed time back to 00:00.
    void retranslateUi(QWidget *dialog) {
        dialog->setWindowTitle(QCoreApplication::translate("Dialog", "Updater Updater"));
        connectButton->setText(QCoreApplication::translate("Dialog", "Connect"));
        updateButton->setText(QCoreApplication::translate("Dialog", "Update"));
        timeLabel->setText(QCoreApplication::translate("Dialog", "00:00"));
    }
};
