// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>

// A file that must not exist yet, made and written by one owner, and proven
// on disk when it is closed. The first failure is kept, in the words
// "PATH cannot be made: REASON" or "PATH cannot be written: REASON"; after
// it nothing more is written.
class NewFile {
public:
    NewFile() = default;
    ~NewFile(); // closes what was not closed, proving nothing
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;

    // Never overwrites: a file already at path is a failure.
    bool Open(const std::string &path);
    // Writes all of data. With whole, a write cut short (a full disk) is
    // taken back, so the file ends with the last whole write.
    bool Write(const char *data, size_t size, bool whole = false);
    // Flushes to the disk and closes: true when every write and the close
    // succeeded. A full disk or a lost network file system may show only here.
    bool Close();

    bool Failed() const { return !m_error.empty(); }
    const std::string &Error() const { return m_error; }

private:
    void Fail(const char *what, int error);

    std::string m_path;
    std::string m_error;
    int m_fd = -1;
    off_t m_written = 0; // the bytes of whole writes
};
