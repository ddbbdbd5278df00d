// SPDX-License-Identifier: MIT
#include "Writer.h"

#include "text/NewFile.h"
#include "text/Time.h"

#include <zlib.h>

#include <algorithm>

namespace capture {

Header RunHeader(const std::string &program, const std::string &pairVersion,
                 const std::string &resources, const HidDeviceInfo &device) {
    Header header;
    header.program = program;
    header.pairVersion = pairVersion;
    const std::string folder = resources.empty() ? "" : resources + "/";
    header.config = folder + "Updater.xml";
    header.image = folder + "Updater.bin";
    header.serial = device.serial;
    header.port = device.port;
    header.time = NowIso();
    return header;
}

// The file and the gzip stream into it: the flusher's alone while it runs.
struct Writer::Stream {
    ~Stream() {
        if (started)
            deflateEnd(&zip);
    }
    // Compresses text; Z_SYNC_FLUSH makes everything so far readable.
    void Compress(const std::string &text, int flush) {
        if (!started || file.Failed())
            return;
        zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
        zip.avail_in = uInt(text.size());
        char out[1 << 14];
        do {
            zip.next_out = reinterpret_cast<Bytef *>(out);
            zip.avail_out = sizeof out;
            deflate(&zip, flush);
            // Whole writes: a full disk leaves the stream up to the last one.
            file.Write(out, sizeof out - zip.avail_out, true);
        } while (zip.avail_out == 0);
    }

    NewFile file;
    z_stream zip{};
    bool started = false;
};

Writer::Writer(Header run)
    : m_header(std::move(run)), m_encoder(std::make_unique<Encoder>()),
      m_stream(std::make_unique<Stream>()) {}

Writer::~Writer() {
    Stop();
}

void Writer::Describe(Header run) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted)
        m_header = std::move(run);
}

bool Writer::Open(const std::string &path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Stream &s = *m_stream;
    if (s.started || !s.file.Open(path)) {
        m_error = s.file.Error();
        return false;
    }
    // A level past 6 buys a few percent for twice the time.
    if (deflateInit2(&s.zip, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        m_error = path + " cannot be written: zlib cannot start";
        return false;
    }
    s.started = true;
    m_flusher = std::thread([this] { FlushLoop(); });
    return true;
}

// Compression stays off the device's path: the channel only puts its lines
// here, and this thread compresses them at each interval (or at once for
// what is rare), then the rest and the end when the writer stops.
void Writer::FlushLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, kFlushEvery, [this] { return m_bStopping || m_bUrgent; });
        const bool stopping = m_bStopping;
        m_bUrgent = false;
        std::string text;
        text.swap(m_pending);
        lock.unlock();
        m_stream->Compress(text, stopping ? Z_FINISH : Z_SYNC_FLUSH);
        const bool closed = stopping && m_stream->file.Close();
        lock.lock();
        m_error = m_stream->file.Error();
        if (stopping) {
            m_bClosed = closed;
            return;
        }
    }
}

void Writer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_flusher.joinable())
        m_flusher.join();
}

void Writer::Add(WaitClock::time_point t, Event::Kind kind, const unsigned char *bytes, int length,
                 const std::string &text) {
    bool urgent = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stream->started || m_bStopping)
            return;
        if (!m_bStarted) {
            // Only a channel's open starts a run.
            if (kind != Event::Kind::Open)
                return;
            m_bStarted = true;
            m_start = t;
            m_encoder->Header(m_pending, m_header);
        }
        // To 10 us: finer is the scheduler's noise, and costs a tenth of the size.
        const long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(t - m_start).count() / 10 * 10;
        // Channels of one run may sit on clocks read a little apart.
        m_lastUs = std::max(m_lastUs, us);
        m_encoder->Event(m_pending, m_lastUs, kind, bytes,
                         size_t(std::min(std::max(length, 0), kMaxReport)), text);
        // What is rare and tells most is readable at once; and the text
        // waiting is bounded, should the flusher fall behind.
        urgent =
            !HasBytes(kind) || kind == Event::Kind::WriteFailed || m_pending.size() > (1 << 20);
        m_bUrgent = m_bUrgent || urgent;
    }
    if (urgent)
        m_wake.notify_all();
}

void Writer::Opened(WaitClock::time_point t, const HidDeviceInfo &device) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bStarted) {
            m_header.path = device.path;
            m_header.vid = device.vendorId;
            m_header.pid = device.productId;
            m_header.serial = device.serial;
            m_header.port = device.port;
        }
    }
    Add(t, Event::Kind::Open, nullptr, 0, device.path);
}

void Writer::Wrote(WaitClock::time_point t, const unsigned char *data, int length, bool ok) {
    Add(t, ok ? Event::Kind::Write : Event::Kind::WriteFailed, data, length, std::string());
}

void Writer::Read(WaitClock::time_point t, const unsigned char *data, int length) {
    Add(t, Event::Kind::Read, data, length, std::string());
}

void Writer::Gone(WaitClock::time_point t) {
    Add(t, Event::Kind::Gone, nullptr, 0, std::string());
}

bool Writer::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stream->started)
            return m_error.empty();
        if (!m_bStopping) {
            if (!m_bStarted)
                m_encoder->Header(m_pending, m_header);
            m_encoder->Event(m_pending, m_lastUs, Event::Kind::End, nullptr, 0, std::string());
        }
    }
    Stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bClosed;
}

std::string Writer::Error() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}
} // namespace capture
