// SPDX-License-Identifier: MIT
#include "CapturingBackend.h"

namespace capture {

namespace {

class CapturingConnection : public HidConnection {
public:
    CapturingConnection(std::unique_ptr<HidConnection> inner, HidDeviceInfo device, Writer &writer,
                        WaitClock &clock)
        : m_inner(std::move(inner)), m_device(std::move(device)), m_writer(writer), m_clock(clock) {
    }

    int Write(const unsigned char *data, int length) override {
        FirstUse();
        const int n = m_inner->Write(data, length);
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
        int vendorId = 0, productId = 0;
        if (m_inner->Ids(vendorId, productId)) {
            m_device.vendorId = vendorId;
            m_device.productId = productId;
        }
        m_writer.Opened(m_clock.Now(), m_device);
    }

    std::unique_ptr<HidConnection> m_inner;
    HidDeviceInfo m_device;
    Writer &m_writer;
    WaitClock &m_clock;
    bool m_bUsed = false;
};

} // namespace

std::vector<HidDeviceInfo> CapturingBackend::Enumerate(int vendorId, int productId) {
    std::vector<HidDeviceInfo> found = m_inner.Enumerate(vendorId, productId);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const HidDeviceInfo &device : found)
        m_listed[device.path] = device;
    return found;
}

std::unique_ptr<HidConnection> CapturingBackend::Open(const std::string &path, std::string &error) {
    std::unique_ptr<HidConnection> connection = m_inner.Open(path, error);
    if (!connection)
        return nullptr;
    HidDeviceInfo device;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto listed = m_listed.find(path);
        if (listed != m_listed.end())
            device = listed->second;
    }
    device.path = path;
    return std::make_unique<CapturingConnection>(std::move(connection), std::move(device), m_writer,
                                                 m_inner.Clock());
}

} // namespace capture
