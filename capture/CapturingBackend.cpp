// SPDX-License-Identifier: MIT
#include "CapturingBackend.h"

namespace capture {

namespace {

// Passes each write and read to the inner connection first, then tells the shared writer the
// result, timed on the inner backend's clock. Open makes this wrapper only after the inner backend
// has opened the device. The first Write or Read reports the opening before its own event, and a
// read that returns 0 leaves no event.
class CapturingConnection : public HidConnection {
public:
    // The base class is initialised before the members, so inner->Info() runs while inner still
    // holds the connection.
    CapturingConnection(std::unique_ptr<HidConnection> inner, Writer &writer, WaitClock &clock)
        : HidConnection(inner->Info()), m_inner(std::move(inner)), m_writer(writer),
          m_clock(clock) {}

    int Write(const unsigned char *data, int length) override {
        FirstUse();
        const int n = m_inner->Write(data, length);
        // A failed write is recorded too, with the report it tried to send.
        m_writer.Wrote(m_clock.Now(), data, length, n >= 0);
        return n;
    }
    int Read(unsigned char *buffer, int capacity, int timeoutMs) override {
        FirstUse();
        const int n = m_inner->Read(buffer, capacity, timeoutMs);
        if (n > 0)
            m_writer.Read(m_clock.Now(), buffer, n);
        else if (n < 0)
            m_writer.Gone(m_clock.Now());
        return n;
    }
    bool Ids(int &vendorId, int &productId) override { return m_inner->Ids(vendorId, productId); }

private:
    // The ids as the device itself gives them, as the channel checks them.
    void FirstUse() {
        if (m_bUsed)
            return;
        m_bUsed = true;
        HidDeviceInfo device = Info();
        int vendorId = 0, productId = 0;
        // If the device gives no ids, those in Info() stay.
        if (m_inner->Ids(vendorId, productId)) {
            device.vendorId = vendorId;
            device.productId = productId;
        }
        m_writer.Opened(m_clock.Now(), device);
    }

    std::unique_ptr<HidConnection> m_inner;
    Writer &m_writer;
    WaitClock &m_clock;
    bool m_bUsed = false;
};

} // namespace

std::unique_ptr<HidConnection> CapturingBackend::Open(const HidDeviceInfo &device,
                                                      std::string &error) {
    std::unique_ptr<HidConnection> connection = m_inner.Open(device, error);
    if (!connection)
        return nullptr;
    return std::make_unique<CapturingConnection>(std::move(connection), m_writer, m_inner.Clock());
}

} // namespace capture
