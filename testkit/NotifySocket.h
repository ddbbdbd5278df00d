// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// The datagram socket a service manager listens on, named in NOTIFY_SOCKET
// while it lives.
class NotifySocket {
public:
    // NOTIFY_SOCKET is set last, so it names the path only once a socket is bound there.
    NotifySocket() {
        const QByteArray path = QFile::encodeName(m_dir.filePath("notify"));
        // Non-blocking, so that Said() gets -1 from an empty queue instead of waiting for the next
        // message.
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path as long as sun_path is refused too: the zeroed address must keep one NUL after
        // the copied bytes.
        if (m_fd < 0 || size_t(path.size()) >= sizeof address.sun_path)
            qFatal("no notify socket");
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            qFatal("no notify socket");
        qputenv("NOTIFY_SOCKET", path);
    }
    ~NotifySocket() {
        qunsetenv("NOTIFY_SOCKET");
        close(m_fd);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    // What was told since the last call, in order.
    QStringList Said() {
        QStringList said;
        char message[512];
        // Each datagram becomes one entry, of at most 512 bytes.
        for (ssize_t n; (n = recv(m_fd, message, sizeof message, 0)) > 0;)
            said << QString::fromUtf8(message, int(n));
        return said;
    }

private:
    // Removed after the destructor's body has closed the socket, and the bound socket file goes
    // with it.
    QTemporaryDir m_dir;
    int m_fd = -1;
};
