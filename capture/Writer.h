// SPDX-License-Identifier: MIT
#pragma once

#include "Format.h"
#include "hid/HidBackend.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace capture {

// Writes one capture as the run goes: a thread of its own compresses the
// events and flushes the stream to the file at most kFlushEvery after them
// (no flush to the disk until Close), so a run killed or crashed leaves a
// gzip stream readable up to then, and the device's exchanges never wait for
// the compression. A failure to write is kept for Close to tell; it never
// reaches the channel. Safe from any thread.
class Writer {
public:
    static constexpr std::chrono::milliseconds kFlushEvery{100};

    // run: what the face knows (program, pair, time, and the device's
    // strings when it knows them); the first open names the device as its
    // connection knows it.
    explicit Writer(Header run = Header());
    ~Writer();
    // What the run is, until the first open writes it.
    void Describe(Header run);
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Makes the file; one that exists is never overwritten.
    bool Open(const std::string &path);

    // The connection's side (CapturingBackend).
    void Opened(WaitClock::time_point t, const HidDeviceInfo &device);
    void Wrote(WaitClock::time_point t, const unsigned char *data, int length, bool ok);
    void Read(WaitClock::time_point t, const unsigned char *data, int length);
    void Gone(WaitClock::time_point t);

    // Writes the end line and closes: true when every line reached the file.
    bool Close();
    // The first failure: "<path> cannot be written: <reason>".
    std::string Error() const;

private:
    struct Stream;
    void Add(WaitClock::time_point t, Event::Kind kind, const unsigned char *bytes, int length,
             const std::string &text);
    void FlushLoop();
    void Stop();

    mutable std::mutex m_mutex;
    Header m_header;
    bool m_bStarted = false;
    WaitClock::time_point m_start;
    long long m_lastUs = 0;
    std::unique_ptr<Encoder> m_encoder;
    std::string m_pending; // lines not compressed yet
    std::string m_error;
    std::unique_ptr<Stream> m_stream;
    std::condition_variable m_wake;
    bool m_bUrgent = false;
    bool m_bStopping = false;
    bool m_bClosed = false;
    std::thread m_flusher;
};

// The first line as a face knows the run: program ("updater-cli 1.0"), the
// version the pair installs and the folder it came from, the time now, and
// the device's serial and port where the face names one.
Header RunHeader(const std::string &program, const std::string &pairVersion,
                 const std::string &resources, const HidDeviceInfo &device = HidDeviceInfo());

} // namespace capture
