// SPDX-License-Identifier: MIT
#include "NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Creates a file and writes it through one descriptor, with the first error kept in m_error
// deciding what later calls return. Open comes first, then Write, then Close, whose result is the
// verdict.
NewFile::~NewFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NewFile::Open(const std::string &path) {
    m_path = path;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        Fail("cannot be made", errno);
    return m_fd >= 0;
}

bool NewFile::Write(const char *data, size_t size, bool whole) {
    if (m_fd < 0 || Failed())
        return false;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            Fail("cannot be written", n < 0 ? errno : ENOSPC);
            // After 100 whole bytes and 30 of the next write, m_written is still 100 and the 30
            // go.
            if (whole && ftruncate(m_fd, m_written) != 0) {
                // Failed already: what is left is the last whole write and a part.
            }
            return false;
        }
        done += size_t(n);
    }
    m_written += off_t(size);
    return true;
}

bool NewFile::Close() {
    if (m_fd >= 0) {
        const int fd = m_fd;
        // Cleared first, so neither the destructor nor a second Close closes the descriptor again.
        m_fd = -1;
        int error = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0)
            Fail("cannot be written", error);
    }
    return !Failed();
}

void NewFile::Fail(const char *what, int error) {
    if (m_error.empty())
        m_error = m_path + " " + what + ": " + strerror(error);
}
