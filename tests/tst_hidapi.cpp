// SPDX-License-Identifier: MIT
// The hidapi backend against a scripted stand-in for the library: what it
// makes of the reads hidapi hands over, whichever of hidapi's backends is
// loaded.
#include "Node.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"

#include <hidapi.h>

#include <QtTest>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

using Bytes = std::vector<unsigned char>;
Q_DECLARE_METATYPE(std::vector<Bytes>)

namespace {

// What the stand-in's reads hand over, in order: a report, an empty read (a
// zero-length packet, as the libusb backend gives it), or {0xFF, 0xFF} for a
// device gone. Once it is used up, a read times out.
std::deque<Bytes> g_reads;
// Each read's time-out, as asked.
std::vector<int> g_waits;
int g_device; // the one handle the stand-in gives out

const Bytes kZeroLength;
const Bytes kGone{0xFF, 0xFF};

Bytes Reply(unsigned char code) {
    Bytes r(32, 0);
    r[0] = 0x55;
    r[1] = 0x4F;
    r[2] = code;
    return r;
}

} // namespace

extern "C" {
int hid_init() {
    return 0;
}
hid_device_info *hid_enumerate(unsigned short, unsigned short) {
    auto *d = static_cast<hid_device_info *>(calloc(1, sizeof(hid_device_info)));
    d->path = strdup("fake");
    d->vendor_id = 0x1234;
    d->product_id = 0x5678;
    return d;
}
void hid_free_enumeration(hid_device_info *d) {
    while (d) {
        hid_device_info *next = d->next;
        free(d->path);
        free(d);
        d = next;
    }
}
hid_device *hid_open_path(const char *) {
    return reinterpret_cast<hid_device *>(&g_device);
}
void hid_close(hid_device *) {}
hid_device_info *hid_get_device_info(hid_device *) {
    static hid_device_info info;
    info.vendor_id = 0x1234;
    info.product_id = 0x5678;
    return &info;
}
const wchar_t *hid_error(hid_device *) {
    return L"fake";
}
int hid_write(hid_device *, const unsigned char *, size_t length) {
    return int(length);
}
int hid_read_timeout(hid_device *, unsigned char *data, size_t length, int milliseconds) {
    g_waits.push_back(milliseconds);
    if (g_reads.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return 0;
    }
    const Bytes next = g_reads.front();
    g_reads.pop_front();
    if (next == kGone)
        return -1;
    const size_t n = std::min(length, next.size());
    if (n > 0)
        memcpy(data, next.data(), n);
    return int(n);
}
}

class TestHidapi : public QObject {
    Q_OBJECT

    HidapiBackend m_backend;
    CHIDDevice m_channel{m_backend, nullptr};

private slots:
    void init() {
        g_reads.clear();
        g_waits.clear();
        QCOMPARE(m_channel.open(Node("fake"), 0x1234, 0x5678), 1);
    }
    void cleanup() { m_channel.close(0); }

    // An empty read is no reply: it ends neither an attempt's wait nor a
    // look at what is queued, and the report behind it is the one taken.
    void zeroLengthReadIsNoReply_data() {
        QTest::addColumn<std::vector<Bytes>>("reads");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<Bytes>("taken"); // empty: a time-out

        QTest::newRow("waiting: reply behind an empty read")
            << std::vector<Bytes>{kZeroLength, Reply(0xC5)} << 200 << Reply(0xC5);
        QTest::newRow("not waiting: reply behind an empty read")
            << std::vector<Bytes>{kZeroLength, Reply(0xC5)} << 0 << Reply(0xC5);
        QTest::newRow("waiting: an empty read, then nothing")
            << std::vector<Bytes>{kZeroLength} << 50 << Bytes();
        QTest::newRow("not waiting: nothing") << std::vector<Bytes>{} << 0 << Bytes();
    }
    void zeroLengthReadIsNoReply() {
        QFETCH(std::vector<Bytes>, reads);
        QFETCH(int, timeoutMs);
        QFETCH(Bytes, taken);
        g_reads.assign(reads.begin(), reads.end());
        unsigned char buffer[64];
        const int n = m_channel.receive(0, buffer, sizeof buffer, timeoutMs);
        QCOMPARE(Bytes(buffer, buffer + n), taken);
        if (timeoutMs > 0 && taken.empty()) // it went on waiting after the empty read
            QVERIFY(g_waits.size() >= 2 && g_waits[1] > 0);
    }

    // Dropping what is queued before a frame goes out: past every empty read.
    void discardLooksPastEmptyReads() {
        g_reads = {Reply(0xC5), kZeroLength, Reply(0x3F), kZeroLength};
        std::vector<Bytes> seen;
        QCOMPARE(m_channel.discard(
                     0, [&](const unsigned char *r, int n) { seen.emplace_back(r, r + n); }),
                 2);
        QCOMPARE(seen, (std::vector<Bytes>{Reply(0xC5), Reply(0x3F)}));
        QVERIFY(g_reads.empty());
    }

    void goneDevice() {
        g_reads = {kZeroLength, kGone};
        unsigned char buffer[64];
        QCOMPARE(m_channel.receive(0, buffer, sizeof buffer, 100), -1);
    }
};

QTEST_APPLESS_MAIN(TestHidapi)
#include "tst_hidapi.moc"
