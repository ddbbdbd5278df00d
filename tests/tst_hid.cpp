// SPDX-License-Identifier: MIT
#include "Node.h"
#include "StdoutCapture.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"
#include "sim/SimHidBackend.h"

#include <QElapsedTimer>
#include <QTemporaryFile>
#include <QtTest>

#include <thread>

using namespace sim;
using Bytes = std::vector<unsigned char>;

namespace {

// The identical model for every simulated device; tests tell devices apart by ids, usage, path or
// plug order, never by model.
DeviceModel Model() {
    return DeviceModel(0x8000, 0x100, {1, 2, 3});
}

// Bytes count up from first and wrap past 255, so each value shows its position. A cut report is
// then easy to check: the first 64 bytes of Report(100, 1) equal Report(64, 1).
Bytes Report(int length, unsigned char first) {
    Bytes r(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        r[size_t(i)] = static_cast<unsigned char>(first + i);
    return r;
}

// Takes a by value, so the caller's bytes stay as they were. The tests use it to append one 0xEE
// marker behind an expected report.
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Sends a start frame to the device at index; the device that recorded it
// tells which one the index selects.
int Send(CHIDDevice &channel, int index) {
    // The result is that of send(): 32, the whole frame, when the write succeeds, or -1 when the
    // index selects no usable device or the write fails.
    frames::Frame frame = frames::CommandFrame(frames::Command::Start);
    return channel.send(index, frame.data(), int(frame.size()));
}

} // namespace

// The simulated tests each plug devices into their own backend, so paths start again at sim0 and
// no queue or fault carries over. The backend is declared before its channels and is therefore
// destroyed after them.
class TestHid : public QObject {
    Q_OBJECT
private slots:
    // The rows select from the four devices that matching() plugs: 0 and 1 share both ids but
    // differ in usage page and usage, 2 differs in product id, and 3 differs in vendor id. A
    // criterion filters only when it is greater than 0.
    void matching_data() {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("usagePage");
        QTest::addColumn<int>("usage");
        QTest::addColumn<QList<int>>("opened"); // plug order of the opened devices
        QTest::newRow("vid and pid") << 0x1234 << 0x5678 << 0 << 0 << QList<int>{0, 1};
        QTest::newRow("vid only") << 0x1234 << 0 << 0 << 0 << QList<int>{0, 1, 2};
        QTest::newRow("nothing greater than 0 matches all")
            << 0 << -1 << -5 << 0 << QList<int>{0, 1, 2, 3};
        // With the vendor id out of play, only product id 0x5678 decides, which leaves out device
        // 2 with its 0x9999.
        QTest::newRow("negative vid is ignored") << -1 << 0x5678 << 0 << 0 << QList<int>{0, 1, 3};
        QTest::newRow("usage page") << 0x1234 << 0x5678 << 0xFF01 << 0 << QList<int>{1};
        QTest::newRow("usage") << 0 << 0 << 0 << 2 << QList<int>{1};
        QTest::newRow("no match") << 0x1111 << 0 << 0 << 0 << QList<int>{};
    }
    void matching() {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(int, usagePage);
        QFETCH(int, usage);
        QFETCH(QList<int>, opened);
        SimHidBackend backend;
        // Braced initializers are evaluated left to right, so the position in this vector is the
        // plug order that the opened column refers to.
        std::vector<std::shared_ptr<SimDevice>> devices = {
            backend.Plug(0x1234, 0x5678, Model(), 0xFF00, 1),
            backend.Plug(0x1234, 0x5678, Model(), 0xFF01, 2),
            backend.Plug(0x1234, 0x9999, Model(), 0xFF00, 1),
            backend.Plug(0x4321, 0x5678, Model(), 0xFF00, 1)};
        CHIDDevice channel(backend);
        StdoutCapture out;
        // The leading 1 is not a limit on the count: the same value opens four devices in the row
        // where all match.
        QCOMPARE(channel.open(1, vid, pid, usagePage, usage), opened.size());
        // The run loop line comes once even when nothing matches; one attach line follows for each
        // device opened.
        QStringList expected{"run loop"};
        for (int i = 0; i < opened.size(); ++i)
            expected << "attach callback";
        QCOMPARE(out.Lines(), expected);
        // Index i reaches the i-th device in report (plug) order.
        for (int i = 0; i < opened.size(); ++i) {
            QCOMPARE(Send(channel, i), 32);
            QCOMPARE(int(devices[size_t(opened[i])]->frames().size()), 1);
        }
        // One past the last index must fail. In the row without a match this is index 0 of an
        // empty list.
        QCOMPARE(Send(channel, opened.size()), -1);
    }

    void indexRule() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        QCOMPARE(Send(channel, -1), 32); // 0 or less is the first
        unsigned char buffer[32];
        // The reply to the frame just sent is already queued, so a time-out of 0 is enough. Any
        // negative index reaches the first device, not only -1.
        QCOMPARE(channel.receive(-7, buffer, 32, 0), 32);
        QCOMPARE(Send(channel, 1), -1);
        QCOMPARE(channel.receive(1, buffer, 32, 0), -1);
        QCOMPARE(channel.discard(1), -1);
        // An index past the end must not fall back to the first device; the send that follows
        // shows that entry 0 is still open.
        channel.close(1); // nothing
        QCOMPARE(Send(channel, 0), 32);
        // Two frames, from the sends to -1 and 0. The refused send to index 1 left no trace on the
        // device.
        QCOMPARE(int(device->frames().size()), 2);
    }

    void queueAndCapacity() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        device->Inject(Report(10, 0));
        device->Inject({}); // empty reports are dropped
        device->Inject(Report(100, 1));
        device->Inject(Report(64, 2));

        unsigned char buffer[128];
        // The filler shows how far receive() writes: the byte just behind the returned length must
        // still be 0xEE.
        memset(buffer, 0xEE, sizeof buffer);
        // Queued reports come at once, even with a time-out of 0.
        QCOMPARE(channel.receive(0, buffer, 128, 0), 10);
        QCOMPARE(Bytes(buffer, buffer + 11), Cat(Report(10, 0), {0xEE}));
        // The limit of 64 holds although the buffer has room for 128. The other 36 bytes do not
        // come as a report of their own: the next receive gets the one that starts with 2.
        QCOMPARE(channel.receive(0, buffer, 128, 0), 64); // cut to 64
        QCOMPARE(Bytes(buffer, buffer + 64), Report(64, 1));
        memset(buffer, 0xEE, sizeof buffer);
        // Here the caller's capacity is the tighter limit. The remaining 32 bytes are dropped with
        // the report, which is why the next call finds the queue empty and times out.
        QCOMPARE(channel.receive(0, buffer, 32, 0), 32); // the tail is lost
        QCOMPARE(Bytes(buffer, buffer + 33), Cat(Report(32, 2), {0xEE}));
        // Capturing starts after open(), so only the line of the time-out is expected.
        StdoutCapture out;
        QCOMPARE(channel.receive(0, buffer, 32, 0), 0);
        QCOMPARE(out.Lines(), QStringList{"timeout_callback"});
    }

    void capacityZeroReturnsAtOnce() {
        SimHidBackend backend;
        CHIDDevice channel(backend);
        unsigned char buffer[1];
        // Capacity is looked at before the device: with 0 or less the result is 0 even though
        // nothing is open. Only a usable capacity, as in the last call, brings out the missing
        // device as -1.
        QCOMPARE(channel.receive(0, buffer, 0, 5000), 0);
        QCOMPARE(channel.receive(3, buffer, -1, 5000), 0);
        QCOMPARE(channel.receive(0, buffer, 1, 5000), -1); // no device
    }

    void lateReplyWaitsForTheNextReceive() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        Fault late = MakeFault(FaultKind::Late);
        // The delay lies between the two time-outs: the first receive gives up after 50 ms, and
        // the second is still waiting when the reply comes at about 150 ms. No second frame is
        // sent, so that reply can only belong to the first.
        late.delayMs = 150;
        device->AddFault(late);
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        QCOMPARE(Send(channel, 0), 32);
        unsigned char buffer[32] = {};
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(channel.receive(0, buffer, 32, 50), 0);
        // One millisecond of slack, because elapsed() counts in whole milliseconds.
        QVERIFY(timer.elapsed() >= 49);
        QCOMPARE(channel.receive(0, buffer, 32, 5000), 32);
        QCOMPARE(buffer[2], (unsigned char)0xF4);
    }

    void discardDropsWhatIsQueued() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        device->Inject(Report(32, 0));
        device->Inject(Report(40, 1));
        StdoutCapture out;
        std::vector<Bytes> seen;
        // The result counts the reports dropped, and the callback sees each one in queue order and
        // at full length. The callback may be left out, as in the next call.
        QCOMPARE(
            channel.discard(0, [&](const unsigned char *r, int n) { seen.emplace_back(r, r + n); }),
            2);
        QCOMPARE(seen, (std::vector<Bytes>{Report(32, 0), Report(40, 1)}));
        QCOMPARE(channel.discard(0), 0);
        // Unlike a receive that finds nothing, discarding from an empty queue prints no time-out
        // line.
        QCOMPARE(out.Lines(), QStringList());
    }

    void removalWhileWaiting() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        // The lambda holds its own shared pointer, so the device lives as long as the thread needs
        // it.
        std::thread unplug([device] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            device->Unplug();
        });
        unsigned char buffer[32];
        StdoutCapture out;
        QElapsedTimer timer;
        timer.start();
        const int result = channel.receive(0, buffer, 32, 60000);
        const qint64 waited = timer.elapsed();
        // Join before any check: a failing QCOMPARE returns from the function, and destroying a
        // thread that is still joinable ends the whole program.
        unplug.join();
        QCOMPARE(result, -1);
        QVERIFY2(waited < 30000, "the wait must end with the removal, not the time-out");
        QCOMPARE(out.Lines(), (QStringList{"detach callback", "CHIDDevice_recv, device not open"}));
        // The entry stays removed: every later call fails at once.
        QCOMPARE(channel.receive(0, buffer, 32, 60000), -1);
        QCOMPARE(Send(channel, 0), -1);
        // Closing an entry whose device is gone must do no harm, even twice.
        channel.close(0);
        channel.close(0);
    }

    void removalWhileIdle() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        device->Unplug();
        // The removal has to be noticed without a receive under way, so the first call after it
        // already fails.
        QCOMPARE(Send(channel, 0), -1);
        unsigned char buffer[32];
        // The result must be -1 rather than the 0 of a time-out; a missed removal would hold the
        // test here for a minute.
        QCOMPARE(channel.receive(0, buffer, 32, 60000), -1);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 0); // gone from enumeration too
    }

    void closeAndReopen() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        channel.close(0);
        channel.close(0);
        QCOMPARE(Send(channel, 0), -1);
        // A closed entry is not revived by its index; a new open() builds a fresh list, in which
        // the device is at index 0 again.
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        QCOMPARE(Send(channel, 0), 32);
        // A first argument of 0 opens nothing, though the device matches, yet it still drops the
        // entry opened just before.
        QCOMPARE(channel.open(0, 1, 2, 0, 0), 0); // discards the list
        QCOMPARE(Send(channel, 0), -1);
    }

    void writeFailure() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        // The fault is used up by one write, so the first send fails and the second goes through.
        // The failed one is not recorded, which leaves one frame.
        device->AddFault(MakeFault(FaultKind::WriteFail, 0, -1, 1));
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        QCOMPARE(Send(channel, 0), -1);
        QCOMPARE(Send(channel, 0), 32);
        QCOMPARE(int(device->frames().size()), 1);
    }

    void deviceThatCannotBeOpened() {
        SimHidBackend backend;
        auto locked = backend.Plug(1, 2, Model());
        locked->SetOpenError("Permission denied");
        backend.Plug(1, 2, Model());
        CHIDDevice channel(backend);
        StdoutCapture out;
        QCOMPARE(channel.open(1, 1, 2, 0, 0), 1);
        // The attach line is printed before the attempt to open, so it appears for the locked
        // device too. That device is left out of the result, and the search goes on to the next.
        QCOMPARE(out.Lines(),
                 (QStringList{"run loop", "attach callback", "open sim0 failed: Permission denied",
                              "attach callback"}));
        QCOMPARE(int(channel.openFailures().size()), 1);
        QCOMPARE(channel.openFailures()[0].path, std::string("sim0"));
        QCOMPARE(channel.openFailures()[0].reason, std::string("Permission denied"));
    }

    // Choosing a device: the same matching as open(), by path, with strings.
    void openByPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("opened"); // plug order of the device reached; -1 none
        QTest::newRow("second of two matching") << "sim1" << 0x1234 << 0x5678 << 1;
        QTest::newRow("first") << "sim0" << 0x1234 << 0x5678 << 0;
        QTest::newRow("ids not given match any") << "sim2" << 0 << 0 << 2;
        // A path is never a way round the ids.
        QTest::newRow("device of other ids") << "sim2" << 0x1234 << 0x5678 << -1;
        QTest::newRow("no such path") << "sim9" << 0x1234 << 0x5678 << -1;
        // The ids of sim3 would match, but openByPath() unplugs it before opening.
        QTest::newRow("gone") << "sim3" << 0x1234 << 0x5678 << -1;
    }
    void openByPath() {
        QFETCH(QString, path);
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(int, opened);
        SimHidBackend backend;
        std::vector<std::shared_ptr<SimDevice>> devices = {
            backend.Plug(0x1234, 0x5678, Model()), backend.Plug(0x1234, 0x5678, Model()),
            backend.Plug(0x1234, 0x9999, Model()), backend.Plug(0x1234, 0x5678, Model())};
        devices[3]->Unplug();
        CHIDDevice channel(backend);
        StdoutCapture out;
        // A path names a single device, so the result is 1 or 0, even where two devices share the
        // ids.
        QCOMPARE(channel.open(Node(path.toStdString()), vid, pid), opened < 0 ? 0 : 1);
        QCOMPARE(out.Lines(), opened < 0 ? QStringList{"run loop"}
                                         : (QStringList{"run loop", "attach callback"}));
        // The device reached is at index 0 of the channel whatever its plug order: for sim2 the
        // frame goes to index 0, not 2.
        if (opened >= 0)
            QCOMPARE(Send(channel, 0), 32);
        QCOMPARE(Send(channel, 1), -1);
        // Looking at every device also catches a frame that went to the wrong one.
        for (int i = 0; i < int(devices.size()); ++i)
            QCOMPARE(int(devices[size_t(i)]->frames().size()), i == opened ? 1 : 0);
    }

    void openByPathThatCannotBeOpened() {
        SimHidBackend backend;
        backend.Plug(1, 2, Model())->SetOpenError("Permission denied");
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(Node("sim0"), 1, 2), 0);
        // A result of 0 alone could also mean that nothing matched; the recorded failure tells the
        // two apart.
        QCOMPARE(int(channel.openFailures().size()), 1);
        QCOMPARE(channel.openFailures()[0].reason, std::string("Permission denied"));
    }

    void enumerateOpensNothing() {
        SimHidBackend backend;
        HidDeviceInfo named;
        named.vendorId = 0x1234;
        named.productId = 0x5678;
        named.usagePage = 0xFF00;
        named.usage = 1;
        named.serial = "A-1";
        named.manufacturer = "Maker";
        named.product = "Widget";
        auto first = backend.Plug(named, Model());
        auto second = backend.Plug(0x1234, 0x5678, Model(), 0xFF01, 2);
        backend.Plug(0x1234, 0x9999, Model());
        CHIDDevice channel(backend);
        QCOMPARE(channel.open(1, 0x1234, 0x5678, 0, 0), 2); // a list enumerate must not touch
        StdoutCapture out;
        const std::vector<HidDeviceInfo> found = channel.enumerate(0x1234, 0x5678, 0, 0);
        QCOMPARE(out.Lines(), QStringList());
        QCOMPARE(int(found.size()), 2);
        QCOMPARE(found[0].path, std::string("sim0"));
        QCOMPARE(found[0].serial, std::string("A-1"));
        QCOMPARE(found[0].manufacturer, std::string("Maker"));
        QCOMPARE(found[0].product, std::string("Widget"));
        QCOMPARE(found[1].path, std::string("sim1"));
        // A device plugged by ids alone gets a serial made from its path, while the first keeps
        // the one it was given.
        QCOMPARE(found[1].serial, std::string("SIM-sim1"));
        QCOMPARE(int(channel.enumerate(0x1234, 0x5678, 0xFF01, 0).size()), 1);
        // The one connection is from open() above; listing added none.
        QCOMPARE(first->openConnections(), 1);
        QCOMPARE(Send(channel, 1), 32); // the channel's own list is untouched
        QCOMPARE(int(second->frames().size()), 1);
    }

    void replugKeepsOldChannelsDead() {
        SimHidBackend backend;
        auto device = backend.Plug(1, 2, Model());
        CHIDDevice before(backend);
        QCOMPARE(before.open(1, 1, 2, 0, 0), 1);
        device->Unplug();
        // An unplugged device is not listed, so open() finds nothing until Replug().
        QCOMPARE(before.open(1, 1, 2, 0, 0), 0);
        device->Replug();
        CHIDDevice stale(backend);
        QCOMPARE(stale.open(1, 1, 2, 0, 0), 1);
        device->Unplug();
        device->Replug();
        // The same device is present again under the same path, but the connection belongs to the
        // earlier plugging and stays dead. Only a channel opened afterwards reaches it.
        QCOMPARE(Send(stale, 0), -1); // opened before the device went
        CHIDDevice after(backend);
        QCOMPARE(after.open(Node("sim0"), 1, 2), 1);
        QCOMPARE(Send(after, 0), 32);
        // The single frame is from the new channel; the send on the stale one never arrived.
        QCOMPARE(int(device->frames().size()), 1);
    }

    void diagnosticStream() {
        SimHidBackend backend;
        backend.Plug(1, 2, Model());
        QTemporaryFile file;
        QVERIFY(file.open());
        // The stream gets a duplicate descriptor, so fclose() below does not close the one that
        // the temporary file owns.
        FILE *stream = fdopen(dup(file.handle()), "w");
        QVERIFY(stream);
        StdoutCapture out;
        {
            CHIDDevice channel(backend, stream);
            channel.open(1, 1, 2, 0, 0);
            // From here on messages are discarded, not sent back to stdout: the time-out line of
            // the receive below must appear in neither place.
            channel.SetDiagnosticStream(nullptr);
            unsigned char buffer[32];
            channel.receive(0, buffer, 32, 0); // dropped
        }
        // Closing flushes the buffered lines before the file is read. The channel is already
        // destroyed by then, so nothing can write to the closed stream.
        fclose(stream);
        QCOMPARE(out.Lines(), QStringList());
        QFile written(file.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), QString("run loop\nattach callback\n"));
    }

    void hidapiReportNumber() {
        const unsigned char report[32] = {0x55, 0x4F, 0xC4};
        // hid_write() takes the report number from the first byte, with 0 for a device that does
        // not number its reports. The 32 bytes therefore become 33, with the payload moved up by
        // one.
        const Bytes numbered = NumberedOutputReport(report, 32);
        QCOMPARE(int(numbered.size()), 33);
        QCOMPARE(numbered[0], (unsigned char)0x00);
        QCOMPARE(Bytes(numbered.begin() + 1, numbered.end()), Bytes(report, report + 32));
    }

    void hidapiFindsNoSuchDevice() {
        // The real backend, with ids no device here carries.
        HidapiBackend hidapi;
        CHIDDevice channel(hidapi);
        QCOMPARE(channel.open(1, 0xFFFE, 0xFFFD, 0, 0), 0);
        unsigned char buffer[32] = {};
        // Nothing was opened, so even index 0 selects no device and the send fails without
        // reaching any hardware.
        QCOMPARE(channel.send(0, buffer, 32), -1);
    }
};

QTEST_APPLESS_MAIN(TestHid)
#include "tst_hid.moc"
