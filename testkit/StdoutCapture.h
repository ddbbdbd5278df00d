// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

// Sends standard output (or stream) to a file while it lives; Lines() gives
// what came.
class StdoutCapture {
public:
    explicit StdoutCapture(FILE *stream = stdout) : m_stream(stream), m_fd(fileno(stream)) {
        m_file.open();
        fflush(m_stream);
        m_saved = dup(m_fd);
        dup2(m_file.handle(), m_fd);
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
        fflush(m_stream);
        dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }
    FILE *m_stream;
    int m_fd;
    QTemporaryFile m_file;
    int m_saved = -1;
};
