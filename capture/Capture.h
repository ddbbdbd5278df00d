// SPDX-License-Identifier: MIT
#pragma once

#include "hid/HidBackend.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A device run's conversation as JSON lines: what the run is, then every
// report written and read and every failure, timed on the channel's clock.
// Written gzip-compressed; read compressed or plain. Described here once: the
// writer the channel feeds and the strict reader.
//
// Version 2 (written): each line's "dt" is the microseconds since the line
// above (the writer's times are to 10 us), reports are base64 ("b64"), and a data frame that
// follows the one before it (the next address and index, the protocol's checksum) is a "data" line
// holding its block alone. Version 1 (read): "t" since the first open and "hex" reports, plain
// text.
namespace capture {

constexpr char kFormat[] = "updater-capture";
constexpr int kVersion = 2;
constexpr int kMaxReport = 64;

// The first line. The pair is named, never included.
struct Header {
    std::string program;     // "updater-cli 1.0"
    std::string pairVersion; // the version the pair installs
    std::string config;      // the pair's file names
    std::string image;
    int vid = 0; // the device's, as the channel opened it
    int pid = 0;
    std::string serial;
    std::string port;
    std::string path;
    std::string time; // UTC, when the run began
};

struct Event {
    enum class Kind {
        Open,        // a channel opened the device at text
        Write,       // a report written
        Read,        // a report read
        WriteFailed, // a write that failed, with its report
        Gone,        // a read found the device gone
        End,         // the capture was closed whole
    };
    Kind kind = Kind::Write;
    long long us = 0; // since the run's first open
    std::vector<unsigned char> bytes;
    std::string text;
};

struct Capture {
    int version = kVersion; // as read
    Header header;
    std::vector<Event> events;
};

// What reading one capture may take, whatever the file holds. The defaults
// are far above a real run's (a download of a 1 MiB image is some 9 MiB of
// text, 12 in version 1, and 131 000 events) and keep any file within a few
// hundred MB of memory; tests give smaller ones.
struct Limits {
    size_t text = size_t(64) << 20; // bytes of text, plain or once inflated
    size_t events = 1000000;
    size_t line = size_t(1) << 20; // bytes of one line
};

// Where a capture without its end line was cut: the run was killed or
// crashed, or its disk filled up (the writer cannot say which).
struct Cut {
    bool cut = false;         // no end line
    int line = 0;             // the first line missing (or cut short)
    std::string Text() const; // "cut at line 412: the events before it are replayed"
};

// The capture in data, gzip-compressed or plain, or false with error
// ("line 3: ...", "compressed: ...", or a limit passed, which it names). With
// cut, a capture without its end line is taken as far as its whole lines go,
// a last line cut short dropped, and cut says where; without, it is refused.
// A gzip stream is inflated only as far as the limits allow. What error
// quotes of the data is escaped (text/Escape.h).
bool Parse(const std::string &data, Capture &capture, std::string &error, Cut *cut = nullptr,
           const Limits &limits = Limits());
// The same of the regular file at path, read no further than limits.text.
bool Load(const std::string &path, Capture &capture, std::string &error, Cut *cut = nullptr,
          const Limits &limits = Limits());

// The lines the writer makes of capture, uncompressed, with the end line.
std::string Text(const Capture &capture);
std::string HeaderLine(const Header &header);

class Encoder;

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
    // strings when it knows them); the device's first use adds the rest.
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

std::string Hex(const unsigned char *data, size_t length);

} // namespace capture
