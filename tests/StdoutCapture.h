/*
 * Points the standard output descriptor at a temporary file until Lines or the destructor restores
 * it, so output after the first Lines call is not captured.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Sends standard output to a file while it lives; Lines() gives what came.
class StdoutCapture {
public:
    StdoutCapture() {
        m_file.open();
        // Text buffered earlier must reach the old output, not the file.
        fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { Restore(); }

    QStringList Lines() {
        Restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    void Restore() {
        if (m_saved < 0)
            return;
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};
