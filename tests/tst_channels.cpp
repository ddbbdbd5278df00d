// SPDX-License-Identifier: MIT
// Several channels on several threads at once: the command-line updater runs
// one per device. Run under ThreadSanitizer too (label tsan).
#include "Fixtures.h"
#include "Node.h"
#include "RecordingEvents.h"
#include "SimDevices.h"
#include "hid/HIDDevice.h"
#include "hid/HidapiBackend.h"
#include "protocol/Session.h"
#include "sim/SimHidBackend.h"

#include <QtTest>

#include <thread>

class TestChannels : public QObject {
    Q_OBJECT
private slots:
    // Four devices, each updated by its own thread on its own channel; one
    // refuses a block. The others must not notice.
    void parallelDownloads() {
        UpdatePair pair;
        pair.config = SampleConfig({Section(0, 640, 0x1000)}, 640);
        pair.image = SampleImage(pair.config);
        const UpdaterConfig &c = pair.config;
        const CBinBuffer &image = pair.image;
        sim::SimHidBackend backend;
        std::vector<std::shared_ptr<sim::SimDevice>> devices;
        for (int i = 0; i < 4; ++i)
            devices.push_back(PlugFor(
                backend, c, PlugOptions().Version({0x0A}).Latency(std::chrono::microseconds(200))));
        devices[2]->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x1100));

        RecordingEvents reports[4];
        RunOutcome outcomes[4];
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                const std::string path = "sim" + std::to_string(i);
                CHIDDevice channel(backend);
                outcomes[i] = RunHandshake(channel, pair, Node(path), reports[i]);
                DownloadOptions options;
                options.settleTime = std::chrono::milliseconds(0);
                if (outcomes[i].result == RunOutcome::Result::Completed)
                    outcomes[i] = RunDownload(channel, pair, Node(path), options, reports[i]);
            });
        for (std::thread &t : threads)
            t.join();

        for (int i = 0; i < 4; ++i) {
            if (i == 2) {
                QCOMPARE(int(outcomes[i].result), int(RunOutcome::Result::Failed));
                QCOMPARE(outcomes[i].message.English(),
                         std::string("Device Download Data Error(1087)"));
                continue;
            }
            QCOMPARE(int(outcomes[i].result), int(RunOutcome::Result::Completed));
            QCOMPARE(outcomes[i].version, std::string("0A"));
            QCOMPARE(FlashDiffers(*devices[size_t(i)], c, image), QString());
            QCOMPARE(devices[size_t(i)]->frames().size(), size_t(1 + 1 + 40 + 2));
        }
        for (const auto &d : devices)
            QCOMPARE(d->openConnections(), 0);
    }

    // hidapi reports why an open failed through one process-wide string;
    // each thread must read the reason for its own device.
    void hidapiFromSeveralThreads() {
        HidapiBackend backend;
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 200; ++i) {
                    // Not a node that has gone (that has no reason): one that cannot be.
                    const std::string path =
                        "/dev/null/updater-test-" + std::to_string(t) + "-" + std::to_string(i);
                    std::string error;
                    HidDeviceInfo device;
                    device.path = path;
                    if (backend.Open(device, error) != nullptr ||
                        error.find(path) == std::string::npos)
                        ++wrong;
                    backend.Enumerate(0xFFFE, 0xFFFD);
                }
            });
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_APPLESS_MAIN(TestChannels)
#include "tst_channels.moc"
