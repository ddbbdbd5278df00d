// SPDX-License-Identifier: MIT
#include "Fixtures.h"
#include "Node.h"
#include "RecordingEvents.h"
#include "SimDevices.h"
#include "hid/HIDDevice.h"
#include "pair/Version.h"
#include "protocol/Exchange.h"
#include "protocol/Results.h"
#include "protocol/Session.h"
#include "sim/SimHidBackend.h"

#include <QtTest>

#include <cstdio>

using namespace frames;
using Bytes = std::vector<unsigned char>;
using Faults = QList<sim::Fault>;
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(sim::Fault)

namespace {

Bytes Of(const Frame &f) {
    return Bytes(f.begin(), f.end());
}

Frame FrameOf(Bytes bytes) {
    Frame f{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), f.size()), f.begin());
    return f;
}

BinSection WithVerLen(int verLen) {
    BinSection s;
    s.verLen = verLen;
    return s;
}

sim::Fault Timed(sim::FaultKind kind, int command, int delayMs, int64_t address = -1,
                 int times = -1) {
    sim::Fault f = sim::MakeFault(kind, command, address, times);
    f.delayMs = delayMs;
    return f;
}

// The channel's diagnostic lines of one run, through a memory stream.
class Diagnostics {
public:
    Diagnostics() : m_stream(open_memstream(&m_text, &m_size)) {}
    ~Diagnostics() {
        fclose(m_stream);
        free(m_text);
    }
    FILE *Stream() const { return m_stream; }
    int Count(const char *line) {
        fflush(m_stream);
        return QString::fromUtf8(m_text, int(m_size)).split('\n').count(line);
    }

private:
    char *m_text = nullptr;
    size_t m_size = 0;
    FILE *m_stream;
};

struct VirtualRun {
    bool connected = false, completed = false;
    QStringList log; // the handshake's and the download's lines
    QString error;   // the final message of a failure
    int code = 0;    // the outcome's code
    qint64 simulatedMs = 0;
    int timeouts = 0;     // "timeout_callback" diagnostics
    QString flashDiffers; // empty: the flash holds the image
};

// Connect, then Update, of three blocks at 0x8000 (time-out 1000 ms, 3
// attempts, a 3-second final wait), on a virtual clock: the time taken is the
// time the updater would have waited.
UpdatePair PairOf(const UpdaterConfig &c) {
    UpdatePair pair;
    pair.config = c;
    pair.image = SampleImage(c);
    return pair;
}

VirtualRun RunOnVirtualTime(const Faults &faults, int noiseEveryMs) {
    const UpdatePair pair = PairOf(SampleConfig({Section(0, 48, 0x8000, 3)}, 48));
    const UpdaterConfig &c = pair.config;
    VirtualClock clock;
    sim::SimHidBackend backend(clock);
    auto device = PlugFor(backend, c, PlugOptions().Version({1, 2, 3}));
    for (const sim::Fault &f : faults)
        device->AddFault(f);
    if (noiseEveryMs > 0)
        device->SetNoise(std::chrono::milliseconds(noiseEveryMs), {0x55, 0x49, 0x9A, 0x00});
    const WaitClock::time_point start = clock.Now();
    Diagnostics diagnostics;
    VirtualRun run;
    RecordingEvents report;
    CHIDDevice channel(backend, diagnostics.Stream());
    RunOutcome outcome = RunHandshake(channel, pair, {}, report);
    run.connected = outcome.result == RunOutcome::Result::Completed;
    if (run.connected) {
        DownloadOptions options;
        options.settleTime = std::chrono::milliseconds(3000);
        outcome = RunDownload(channel, pair, {}, options, report);
        run.completed = outcome.result == RunOutcome::Result::Completed;
    }
    run.simulatedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count();
    run.timeouts = diagnostics.Count("timeout_callback");
    for (const QString &e : report.Messages())
        if (e.startsWith("log: "))
            run.log << e.mid(5);
    if (!run.completed)
        run.error = QString::fromStdString(outcome.message.English());
    run.code = outcome.code;
    run.flashDiffers = FlashDiffers(*device, c, pair.image);
    return run;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    // Each ending has one result word and one name, the code of a message
    // without a number; only a failure's number stands in for its name.
    void resultSpellings_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("code");
        using R = RunOutcome::Result;
        QTest::newRow("completed") << int(R::Completed) << 0 << "completed"
                                   << "completed";
        QTest::newRow("failed") << int(R::Failed) << 0 << "failed"
                                << "failed";
        QTest::newRow("failed, numbered") << int(R::Failed) << 1087 << "failed"
                                          << "1087";
        QTest::newRow("no device") << int(R::NoDevice) << 0 << "failed"
                                   << "no-device";
        QTest::newRow("no device, a stray number") << int(R::NoDevice) << 7 << "failed"
                                                   << "no-device";
        QTest::newRow("cannot start") << int(R::CannotStart) << 0 << "failed"
                                      << "cannot-start";
        QTest::newRow("stopped") << int(R::Stopped) << 0 << "interrupted"
                                 << "interrupted";
        QTest::newRow("skipped") << int(R::Skipped) << 0 << "skipped"
                                 << "skipped";
    }
    void resultSpellings() {
        QFETCH(int, result);
        QFETCH(int, number);
        QFETCH(QString, word);
        QFETCH(QString, code);
        RunOutcome outcome;
        outcome.result = RunOutcome::Result(result);
        outcome.code = number;
        const results::Spelling &s = results::Of(outcome.result);
        QCOMPARE(int(s.result), result);
        QCOMPARE(QString(s.word), word);
        QCOMPARE(QString::fromStdString(results::Code(outcome)), code);
        if (number == 0)
            QCOMPARE(results::Named(code.toStdString()), &s);
        QVERIFY(!results::Named("no device"));
    }

    void commandFrames() {
        for (Command c : {Command::Erase, Command::Data, Command::End, Command::Start}) {
            Bytes expected(32, 0);
            expected[0] = 0x55;
            expected[1] = 0x4F;
            expected[2] = static_cast<unsigned char>(c);
            QCOMPARE(Of(CommandFrame(c)), expected);
        }
    }

    void dataFrame_data() {
        QTest::addColumn<uint>("address");
        QTest::addColumn<uint>("index");
        QTest::addColumn<unsigned char>("fill");
        QTest::addColumn<Bytes>("expected");
        auto expected = [](Bytes head, unsigned char fill, Bytes sum) {
            Bytes f = {0x55, 0x4F, 0xC2};
            f.insert(f.end(), head.begin(), head.end());
            f.insert(f.end(), 16, fill);
            f.insert(f.end(), 5, 0);
            f.insert(f.end(), sum.begin(), sum.end());
            return f;
        };
        QTest::newRow("sixteen 0xFF")
            << 0x08001230u << 3u << (unsigned char)0xFF
            << expected({0x08, 0x00, 0x12, 0x30, 0x00, 0x03}, 0xFF, {0x0F, 0xF0});
        QTest::newRow("zeros") << 0u << 0u << (unsigned char)0
                               << expected({0, 0, 0, 0, 0, 0}, 0, {0, 0});
        QTest::newRow("index wraps at 65536")
            << 0xFFFFFFF0u << 65537u << (unsigned char)1
            << expected({0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x01}, 1, {0x00, 0x10});
    }
    void dataFrame() {
        QFETCH(uint, address);
        QFETCH(uint, index);
        QFETCH(unsigned char, fill);
        QFETCH(Bytes, expected);
        const Bytes block(16, fill);
        QCOMPARE(Of(DataFrame(address, index, block.data())), expected);
    }

    void classify_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<Bytes>("reply");
        QTest::addColumn<int>("kind");
        const int accepted = int(Reply::Accepted), refused = int(Reply::Refused),
                  unrecognised = int(Reply::Unrecognised);
        QTest::newRow("data accepted") << 0xC2 << Bytes{0x55, 0x49, 0xF2, 0x00, 0x77} << accepted;
        QTest::newRow("data F2 01 is not an acceptance")
            << 0xC2 << Bytes{0x55, 0x49, 0xF2, 0x01} << unrecognised;
        QTest::newRow("data refused") << 0xC2 << Bytes{0x55, 0x49, 0xE2, 0x00} << refused;
        QTest::newRow("erase answered with end's code")
            << 0xC1 << Bytes{0x55, 0x49, 0xF3, 0x00} << unrecognised;
        QTest::newRow("end accepted")
            << 0xC3 << Bytes{0x55, 0x49, 0xF3} << accepted; // short: rest is zero
        QTest::newRow("start accepted, 7F is a version byte")
            << 0xC4 << Bytes{0x55, 0x49, 0xF4, 0x7F} << accepted;
        QTest::newRow("start refused whatever follows")
            << 0xC4 << Bytes{0x55, 0x49, 0xE4, 0x12, 0x34} << refused;
        QTest::newRow("timed out: all zero") << 0xC4 << Bytes{} << unrecognised;
        QTest::newRow("command prefix echoed")
            << 0xC1 << Bytes{0x55, 0x4F, 0xF1, 0x00} << unrecognised;
    }
    void classify() {
        QFETCH(int, command);
        QFETCH(Bytes, reply);
        QFETCH(int, kind);
        QCOMPARE(int(Classify(Command(command), FrameOf(reply))), kind);
    }

    void version_data() {
        QTest::addColumn<QList<int>>("verLens");
        QTest::addColumn<QString>("version");
        QTest::newRow("2, 0, 1") << QList<int>{2, 0, 1} << "AA.BB.CC";
        QTest::newRow("all 0") << QList<int>{0, 0} << "";
        QTest::newRow("three bytes") << QList<int>{3} << "AA.BB.CC";
        // More than the reply holds: cut at its end, never read past it.
        QTest::newRow("29 bytes") << QList<int>{29} << "AA.BB.CC" + QString(".00").repeated(26);
        QTest::newRow("30 bytes, cut to 29")
            << QList<int>{20, 10} << "AA.BB.CC" + QString(".00").repeated(26);
        QTest::newRow("negative counts as 0") << QList<int>{-4, 1} << "AA";
    }
    void version() {
        QFETCH(QList<int>, verLens);
        QFETCH(QString, version);
        std::vector<BinSection> sections;
        int at = kVersionAt;
        for (int n : verLens) {
            sections.push_back(WithVerLen(n));
            sections.back().verAddr = at; // where its bytes sit in the reply
            at += std::max(n, 0);
        }
        const Frame reply = FrameOf({0x55, 0x49, 0xF4, 0xAA, 0xBB, 0xCC});
        QCOMPARE(QString::fromStdString(VersionString(VersionBytes(reply, sections))), version);
        QCOMPARE(QString::fromStdString(VersionString({0x01, 0x02, 0x0A})), QString("01.02.0A"));
        // An image holding the reply's bytes at each verAddr gives the same
        // version: the update's and the device's compare.
        CBinBuffer image(kFrameSize);
        std::copy(reply.begin(), reply.end(), image.m_pBuffer);
        const version::ImageVersion installs = version::OfImage(image, sections);
        QVERIFY(installs.known);
        QCOMPARE(QString::fromStdString(installs.text), version);
    }

    // The download's edges, without a dialog.
    void lastBlocks() {
        // A 40-byte section, a 0-byte one, and a 20-byte one that ends 4 bytes
        // before the image does: its second block reaches past the image.
        BinSection empty = Section(0, 40, 0x2000);
        empty.size = 0;
        const UpdaterConfig c =
            SampleConfig({Section(0, 40, 0x1000), empty, Section(44, 20, 0x3000)}, 68);
        const UpdatePair pair = PairOf(c);
        const CBinBuffer &image = pair.image;

        sim::SimHidBackend backend;
        auto device = PlugFor(backend, c, PlugOptions().Version({9, 8, 7}));
        CHIDDevice channel(backend);
        RecordingEvents handshake;
        QCOMPARE(RunHandshake(channel, pair, {}, handshake).version, std::string("09.08.07"));
        RecordingEvents report;
        DownloadOptions options;
        options.settleTime = std::chrono::milliseconds(0);
        RunDownload(channel, pair, {}, options, report);

        std::vector<Bytes> expected{Of(CommandFrame(Command::Start)),
                                    Of(CommandFrame(Command::Erase))};
        auto block = [&](uint32_t address, uint32_t index, int from) {
            Bytes b(16, 0);
            for (int i = 0; i < 16 && from + i < image.m_iBufferSize; ++i)
                b[size_t(i)] = image.m_pBuffer[from + i];
            expected.push_back(Of(DataFrame(address, index, b.data())));
        };
        block(0x1000, 0, 0);
        block(0x1010, 1, 16);
        block(0x1020, 2, 32); // the section's last 8 bytes, then 8 bytes behind it
        block(0x3000, 0, 44);
        block(0x3010, 1, 60); // 8 image bytes, then zeros past the end
        expected.push_back(Of(CommandFrame(Command::Start)));
        expected.push_back(Of(CommandFrame(Command::End)));
        const std::vector<Bytes> sent = device->frames();
        QCOMPARE(sent.size(), expected.size());
        for (size_t i = 0; i < sent.size(); ++i)
            QVERIFY2(sent[i] == expected[i], qPrintable(QString("frame %1").arg(i)));
        QCOMPARE(FlashDiffers(*device, c, image), QString());

        // Blocks of the whole; for the window's bar equal shares per section,
        // whatever their sizes, the empty one adding nothing.
        const double third = 1000.0 / 3;
        QStringList progress;
        int blocks = 0;
        for (double v : {third / 2.5, 2 * third / 2.5, 3 * third / 2.5,
                         third / 2.5 * 3 + third / 1.25, third / 2.5 * 3 + 2 * third / 1.25})
            progress << QString("progress: %1/5 %2").arg(++blocks).arg(v);
        QStringList got;
        for (const QString &e : report.Events())
            if (e.startsWith("progress"))
                got << e;
        QCOMPARE(got, progress);
        QCOMPARE(report.Messages(),
                 (QStringList{"settled", "log: Update complete, new version is FW v09.08.07",
                              "download completed: Update complete, new version is FW "
                              "v09.08.07"}));
    }

    // The command-line face: the handshake and the download on a device chosen
    // by its path, among others with the same ids.
    void chosenDevice() {
        const UpdatePair pair = PairOf(SampleConfig({Section(0, 48, 0x1000)}, 48));
        const UpdaterConfig &c = pair.config;
        const CBinBuffer &image = pair.image;
        sim::SimHidBackend backend;
        auto other = PlugFor(backend, c, PlugOptions().Version({1}));
        auto chosen = PlugFor(backend, c, PlugOptions().Version({7}));
        CHIDDevice channel(backend);
        RecordingEvents handshake;
        QCOMPARE(RunHandshake(channel, pair, Node("sim1"), handshake).version, std::string("07"));
        RecordingEvents report;
        DownloadOptions options;
        options.settleTime = std::chrono::milliseconds(0);
        const RunOutcome done = RunDownload(channel, pair, Node("sim1"), options, report);
        QCOMPARE(int(done.result), int(RunOutcome::Result::Completed));
        QCOMPARE(done.version, std::string("07"));
        QCOMPARE(report.Messages().value(1),
                 QString("log: Update complete, new version is FW v07"));
        QCOMPARE(other->frames().size(), size_t(0));
        QCOMPARE(chosen->frames().size(), size_t(1 + 1 + 3 + 2));
        QCOMPARE(FlashDiffers(*chosen, c, image), QString());

        // Gone before the download: the window's messages, nothing sent elsewhere.
        chosen->Unplug();
        RecordingEvents gone;
        QCOMPARE(int(RunDownload(channel, pair, Node("sim1"), options, gone).result),
                 int(RunOutcome::Result::NoDevice));
        QCOMPARE(gone.Messages(), (QStringList{"settled",
                                               "download no-device: Can't find device, Please "
                                               "connect device!",
                                               "log: Can't find device",
                                               "log: Looked for USB device 1234:5678; none is "
                                               "attached."}));
        QCOMPARE(other->frames().size(), size_t(0));
    }

    // What the device does, and what the updater makes of it: completion only
    // with the image in the flash, or one final message. T = 1000 ms.
    void deviceBehaviours_data() {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("noiseEveryMs");
        QTest::addColumn<QString>("outcome"); // "completes", or the final message
        QTest::addColumn<int>("simulatedMs"); // including the 3-second final wait
        QTest::addColumn<int>("timeouts");
        using K = sim::FaultKind;
        const QString completes = "completes", dataError = "Device Download Data Error(1087)";
        const int second = 0x8010;

        QTest::newRow("every reply at once") << Faults{} << 0 << completes << 3000 << 0;
        // A stand-in for a reply costs one wait of 3 T before the next block.
        QTest::newRow("one reply replaced by noise, then accepted")
            << Faults{sim::MakeFault(K::Garbage, 0xC2, second, 1)} << 0 << completes << 6000 << 1;
        QTest::newRow("another command's code once, then accepted")
            << Faults{sim::MakeFault(K::WrongCode, 0xC2, second, 1)} << 0 << completes << 6000 << 1;
        sim::Fault twoBytes = sim::MakeFault(K::Short, 0xC2, second, 1);
        twoBytes.shortLength = 2;
        QTest::newRow("a 2-byte report once, then accepted")
            << Faults{twoBytes} << 0 << completes << 6000 << 1;
        QTest::newRow("erase reply replaced by noise once")
            << Faults{sim::MakeFault(K::Garbage, 0xC1, -1, 1)} << 0 << completes << 6000 << 1;
        QTest::newRow("every data reply 1.3 T late, one late refusal")
            << Faults{Timed(K::Refuse, 0xC2, 1600, second, 1), Timed(K::Late, 0xC2, 1300)} << 0
            << completes << 10500 << 3;
        QTest::newRow("every data reply later than every attempt")
            << Faults{Timed(K::Late, 0xC2, 3500)} << 0 << completes << 19500 << 9;
        // A lost reply cannot be told from a late one.
        QTest::newRow("one reply lost, then accepted")
            << Faults{sim::MakeFault(K::Silent, 0xC2, second, 1)} << 0 << dataError << 4000 << 2;
        QTest::newRow("noise every 0.1 T plus late replies")
            << Faults{Timed(K::Late, 0xC2, 1300)} << 100 << completes << 7500 << 0;
        // Never answered on this channel: given up after the attempts alone.
        QTest::newRow("silent device") << Faults{sim::MakeFault(K::Silent)} << 0
                                       << "Device is not in upgrade mode(818)" << 3000 << 3;
        // It answered the erase: alive, so its late replies are waited for.
        QTest::newRow("silent after the erase")
            << Faults{sim::MakeFault(K::Silent, 0xC2)} << 0 << dataError << 6000 << 4;
        // Each answer comes only with the next frame: the erase's last one is
        // let go on the handshake's, which comes on this channel first; it
        // then arrives with the first block and must not stand in for it.
        QTest::newRow("every answer held until the next frame, one block answered wrongly")
            << Faults{sim::MakeFault(K::WrongCode, 0xC2, second, 1), sim::MakeFault(K::Held)} << 0
            << "Device Download Data Error(1087)" << 7000 << 3;
        QTest::newRow("every block refused")
            << Faults{sim::MakeFault(K::Refuse, 0xC2)} << 0 << dataError << 0 << 0;
        QTest::newRow("noise on every data attempt")
            << Faults{sim::MakeFault(K::Garbage, 0xC2)} << 0 << dataError << 3000 << 1;
    }
    void deviceBehaviours() {
        QFETCH(Faults, faults);
        QFETCH(int, noiseEveryMs);
        QFETCH(QString, outcome);
        QFETCH(int, simulatedMs);
        QFETCH(int, timeouts);
        const VirtualRun run = RunOnVirtualTime(faults, noiseEveryMs);
        const QString log = run.log.join(" | ");
        if (run.completed)
            QVERIFY2(run.flashDiffers.isEmpty(), qPrintable(run.flashDiffers + " | " + log));
        else
            QCOMPARE(run.log.last(), run.error);
        QCOMPARE(run.completed ? QString("completes") : run.error, outcome);
        // The outcome carries the final message's own number.
        QCOMPARE(run.code, run.completed ? 0 : outcome.section('(', -1).chopped(1).toInt());
        QCOMPARE(run.simulatedMs, qint64(simulatedMs));
        QCOMPARE(run.timeouts, timeouts);
    }

    // Known limits, not goals: where the device breaks what the exchange
    // rests on (each frame answered at most once, no report unasked), a late
    // acceptance is taken for a later frame's. Only sequence numbers in the
    // replies could tell them apart.
    void knownLimits_data() {
        QTest::addColumn<Faults>("faults");
        using K = sim::FaultKind;
        QTest::newRow("a duplicated reply, then a lost frame") << Faults{
            Timed(K::Duplicate, 0xC2, 500, 0x8000, 1), sim::MakeFault(K::Silent, 0xC2, 0x8010, 1)};
        // The erase's flood stands in for the first block's reply, which comes
        // after the wait, during the third block's lost frame.
        sim::Fault flood = sim::MakeFault(K::Flood, 0xC1, -1, 1);
        flood.floodCount = 1;
        QTest::newRow("a report unasked, a reply after the wait, a lost frame")
            << Faults{flood, Timed(K::Late, 0xC2, 3500, 0x8000, 1),
                      sim::MakeFault(K::Silent, 0xC2, 0x8020, 1)};
    }
    void knownLimits() {
        QFETCH(Faults, faults);
        const VirtualRun run = RunOnVirtualTime(faults, 0);
        QVERIFY(run.connected);
        QEXPECT_FAIL("", "a reply taken for a later frame's", Continue);
        QVERIFY(!run.completed || run.flashDiffers.isEmpty());
    }

    void handshakeFailureHasNoVersion() {
        const UpdatePair pair = PairOf(SampleConfig({Section(0, 32, 0)}, 32));
        sim::SimHidBackend backend;
        auto device = PlugFor(backend, pair.config, PlugOptions().Version({1}));
        device->AddFault(sim::MakeFault(sim::FaultKind::Refuse));
        CHIDDevice channel(backend);
        RecordingEvents report;
        const RunOutcome outcome = RunHandshake(channel, pair, {}, report);
        QCOMPARE(int(outcome.result), int(RunOutcome::Result::Failed));
        QCOMPARE(outcome.version, std::string());
        QCOMPARE(report.Messages().mid(report.Messages().size() - 3),
                 (QStringList{"settled", "log: Device is not in upgrade mode(818)",
                              "handshake failed: Device is not in upgrade mode(818)"}));
        QCOMPARE(device->openConnections(), 0);
    }

    // A stop is taken between exchanges: what was sent stays answered, nothing
    // follows, and the download does not report completion.
    void stop_data() {
        QTest::addColumn<int>("afterBlocks"); // -1: set before the download starts
        QTest::addColumn<int>("framesSent");  // erase and data frames
        QTest::newRow("before the erase") << -1 << 0;
        QTest::newRow("after two blocks") << 2 << 3;
        QTest::newRow("after the last block") << 4 << 5;
    }
    void stop() {
        QFETCH(int, afterBlocks);
        QFETCH(int, framesSent);
        const UpdatePair pair = PairOf(SampleConfig({Section(0, 64, 0x1000)}, 64));
        const UpdaterConfig &c = pair.config;
        sim::SimHidBackend backend;
        auto device = PlugFor(backend, c, PlugOptions().Version({1}));
        CHIDDevice channel(backend);
        RecordingEvents handshake;
        QCOMPARE(int(RunHandshake(channel, pair, {}, handshake).result),
                 int(RunOutcome::Result::Completed));
        std::atomic<bool> stop{afterBlocks < 0};
        struct StoppingReport : RecordingEvents {
            std::atomic<bool> *stop = nullptr;
            int after = 0;
            void Progress(const DownloadProgress &progress) override {
                RecordingEvents::Progress(progress);
                if (progress.blocks == after)
                    *stop = true;
            }
        } report;
        report.stop = &stop;
        report.after = afterBlocks;
        DownloadOptions options;
        options.settleTime = std::chrono::milliseconds(0);
        options.stop = &stop;
        QCOMPARE(int(RunDownload(channel, pair, {}, options, report).result),
                 int(RunOutcome::Result::Stopped));
        QCOMPARE(int(device->frames().size()), 1 + framesSent);
        QCOMPARE(report.Messages(),
                 (QStringList{"settled", "log: " + QString(kDownloadStopped),
                              "download interrupted: " + QString(kDownloadStopped)}));
        QCOMPARE(device->openConnections(), 0);
    }

    // The same report in both phases, only the outcome's phase differs.
    void withoutDevice_data() {
        QTest::addColumn<QString>("openError"); // empty: nothing attached
        QTest::addColumn<bool>("download");
        QTest::addColumn<QStringList>("lines"); // after "Can't find device"
        const QStringList none{"log: Looked for USB device 1234:abcd; none is attached."};
        const QStringList locked{
            "log: Looked for USB device 1234:abcd; 1 attached, none could be opened.",
            "log: Can't open sim0: Permission denied (see the udev rule: "
            "updater-bundle udev-rule)"};
        QTest::newRow("handshake, nothing attached") << "" << false << none;
        QTest::newRow("download, nothing attached") << "" << true << none;
        QTest::newRow("download, attached but cannot be opened")
            << "Permission denied" << true << locked;
    }
    void withoutDevice() {
        QFETCH(QString, openError);
        QFETCH(bool, download);
        QFETCH(QStringList, lines);
        UpdaterConfig c = SampleConfig({Section(0, 32, 0)}, 32);
        c.m_iPid = 0xABCD;
        const UpdatePair pair = PairOf(c);
        sim::SimHidBackend backend;
        if (!openError.isEmpty())
            PlugFor(backend, c)->SetOpenError(openError.toStdString());
        RecordingEvents report;
        CHIDDevice channel(backend);
        const RunOutcome outcome = download
                                       ? RunDownload(channel, pair, {}, DownloadOptions(), report)
                                       : RunHandshake(channel, pair, {}, report);
        QCOMPARE(int(outcome.result), int(RunOutcome::Result::NoDevice));
        QCOMPARE(report.Events(),
                 QStringList({"settled",
                              QString(download ? "download" : "handshake") +
                                  " no-device: Can't find device, Please connect device!",
                              "log: Can't find device"}) +
                     lines);
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
