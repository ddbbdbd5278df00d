// SPDX-License-Identifier: MIT
#pragma once

#include "Capture.h"
#include "hid/HidBackend.h"

namespace capture {

// A backend that captures, into writer, every connection of its inner
// backend that carries the run's traffic: a connection is captured from its
// first write or read (its "open" goes first), so the devices a channel opens
// but never talks to stay out. A face hands it to the job instead of the
// inner backend; nothing under it knows captures exist. inner and writer
// outlive it and its connections.
class CapturingBackend : public HidBackend {
public:
    CapturingBackend(HidBackend &inner, Writer &writer) : m_inner(inner), m_writer(writer) {}

    std::vector<HidDeviceInfo> Enumerate(int vendorId, int productId) override {
        return m_inner.Enumerate(vendorId, productId);
    }
    std::unique_ptr<HidConnection> Open(const HidDeviceInfo &device, std::string &error) override;
    std::unique_ptr<HotPlugWatch> WatchDevices(DevicesChanged changed) override {
        return m_inner.WatchDevices(std::move(changed));
    }
    WaitClock &Clock() override { return m_inner.Clock(); }

private:
    HidBackend &m_inner;
    Writer &m_writer;
};

} // namespace capture
