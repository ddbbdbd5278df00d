// SPDX-License-Identifier: MIT
// The updater through the real kernel HID stack: hidapi, hidraw, the kernel's
// HID core and a device served by updater-sim, every scenario twice: through
// uhid, and as a USB gadget on dummy_hcd, which brings in enumeration,
// usbhid, interrupt endpoints and USB disconnects. Runs inside a guest where
// /dev/uhid and configfs exist and we are root (see run-kernel-test.sh).
#include "CapturePair.h"
#include "CliDriver.h"
#include "DialogDriver.h"
#include "RunLog.h"
#include "SimDevices.h"
#include "StationRig.h"
#include "app/StationWindow.h"
#include "app/UpdaterDlg.h"
#include "capture/Capture.h"
#include "hid/HidapiBackend.h"
#include "protocol/Frames.h"
#include "sim/Serve.h"
#include "sim/SimHidBackend.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>

using namespace frames;
using Bytes = std::vector<unsigned char>;

namespace {

constexpr int kVid = 0x1234, kPid = 0x5678;

QString Out(const QString &name) {
    return qEnvironmentVariable("KERNEL_OUT", "/tmp") + "/" + name;
}

// Devices with the test's ids, and the given serial unless it is empty.
int DeviceCount(const std::string &serial = {}) {
    int n = 0;
    for (const HidDeviceInfo &d : HidapiBackend().Enumerate(kVid, kPid))
        n += serial.empty() || d.serial == serial;
    return n;
}

bool DevicePresent() {
    return DeviceCount() > 0;
}

Bytes Of(const Frame &f) {
    return Bytes(f.begin(), f.end());
}

// Set for each pass over the scenarios: updater-sim's options for the transport.
QStringList g_transport;

bool Gadget() {
    return g_transport.contains("--gadget");
}

// How a device's USB port reads in updater-cli's lines.
QString Port() {
    return Gadget() ? "\\d+-[\\d.]+" : "-";
}

qint64 MonotonicMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QStringList HidrawNodes() {
    return QDir("/dev").entryList({"hidraw*"}, QDir::System);
}

// updater-sim in the background, with its frame record read back at the end.
class SimProcess {
public:
    SimProcess(const QString &name, const QStringList &faults, const QString &serial = QString(),
               const QStringList &more = QStringList())
        : m_name(name), m_serial(serial.toStdString()) {
        QStringList args{"--vid", "0x1234", "--pid", "0x5678", "--firmware-version", "01.02.0A"};
        args << "--flash-base" << QString("0x%1").arg(kFlashBase, 0, 16) << "--flash-size"
             << "0x2000"
             << "--record" << Out(name + ".record") << "--flash-dump" << Out(name + ".flash");
        for (const QString &f : faults)
            args << "--fault" << f;
        if (!serial.isEmpty())
            args << "--serial" << serial;
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(qEnvironmentVariable("UPDATER_SIM"), args + g_transport + more);
    }
    ~SimProcess() { Stop(); }

    // A gadget enumerates in 1-2.5 s under emulation.
    bool WaitUntilPresent() {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            if (DeviceCount(m_serial) > 0)
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // Its exit status, once stopped.
    int Stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(10000);
        }
        // The node goes with the device; the next scenario must not find it.
        for (int i = 0; i < 500 && DeviceCount(m_serial) > 0; ++i)
            QTest::qWait(10);
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Frames in order, with the device's receive time; host faults apart.
    std::vector<Bytes> frames;
    std::vector<qint64> times;
    QStringList hostFaults;
    Bytes flash;

    void ReadBack() {
        QFile record(Out(m_name + ".record"));
        record.open(QIODevice::ReadOnly);
        for (const QByteArray &line : record.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 2)
                continue;
            if (parts[0] == "host-fault") {
                hostFaults << parts[1];
                continue;
            }
            const QByteArray bytes = QByteArray::fromHex(parts[1]);
            frames.emplace_back(bytes.begin(), bytes.end());
            times.push_back(parts[0].toLongLong());
        }
        QFile dump(Out(m_name + ".flash"));
        dump.open(QIODevice::ReadOnly);
        const QByteArray bytes = dump.readAll();
        flash.assign(bytes.begin(), bytes.end());
    }

private:
    QString m_name;
    std::string m_serial;
    QProcess m_process;
};

// updater-cli, the real program, with the test's bundle; its exit status and
// standard output's lines.
struct CliRun {
    explicit CliRun(const QStringList &args,
                    const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
        QProcess cli;
        cli.setProcessEnvironment(env);
        cli.start(qEnvironmentVariable("UPDATER_CLI"),
                  args +
                      QStringList{"--bundle", QCoreApplication::applicationDirPath() + "/../.."});
        finished = cli.waitForFinished(120000);
        status = cli.exitCode();
        lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        const QByteArray err = cli.readAllStandardError();
        if (!err.isEmpty())
            printf("updater-cli standard error:\n%s\n", err.constData());
    }
    bool finished = false;
    int status = -1;
    QStringList lines;
};

// What updater-cli --json said of its runs: the log lines, then "result:
// message" (no times).
QStringList Said(const CliRun &run) {
    QStringList said;
    for (const QString &line : run.lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o["event"] == "log" && !o["line"].toString().isEmpty())
            said << o["line"].toString();
        if (o["event"] == "result")
            said << o["result"].toString() + ": " + o["message"].toString();
    }
    return said;
}

struct Dialog : DialogDriver {
    Dialog() { Open(hidapi); }
    explicit Dialog(HidBackend &backend) { Open(backend); }
    ~Dialog() { Close(); }
    bool Press(const char *text) { return DialogDriver::Press(FindButton(*dlg, text)); }
    HidapiBackend hidapi;
};

// Median and 99th percentile of the gaps between consecutive frames from the
// erase on: one gap is one exchange.
QString ExchangeTimes(const std::vector<qint64> &microseconds) {
    std::vector<qint64> gaps;
    for (size_t i = 2; i < microseconds.size(); ++i)
        gaps.push_back(microseconds[i] - microseconds[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    if (gaps.empty())
        return "no exchanges";
    return QString("%1 exchanges, median %2 us, p99 %3 us per exchange")
        .arg(gaps.size())
        .arg(gaps[gaps.size() / 2])
        .arg(gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)]);
}

UpdaterConfig Config() {
    // 16 + 1600 bytes: 101 data blocks, enough exchanges to time.
    return SampleConfig({Section(0, 16, 0x8000, 2), Section(16, 1600, 0x9000, 1)}, 1616);
}

} // namespace

// The station window's tile as each of the station's events leaves it: a
// face told after the window.
struct TileStates : RunLog {
    explicit TileStates(StationWindow &window) : window(window) {}
    void Started(const station::Run &run) override {
        RunLog::Started(run);
        Note();
    }
    void Staged(const station::Run &run) override {
        RunLog::Staged(run);
        Note();
    }
    void Ended(const station::Run &run, const station::Tally &tally) override {
        RunLog::Ended(run, tally);
        Note();
    }
    void Note() {
        if (!window.Tiles().isEmpty())
            states << window.Tiles().first()->state();
    }

    StationWindow &window;
    QList<StationTile::State> states;
};

class TestKernel : public QObject {
    Q_OBJECT
    UpdaterConfig m_config = Config();
    CBinBuffer m_image = SampleImage(m_config);

    // Stops sim: it must have received well-formed reports only, and hold the image.
    void CheckFlash(SimProcess &sim) {
        sim.Stop();
        sim.ReadBack();
        QCOMPARE(sim.hostFaults, QStringList());
        QCOMPARE(FlashDiffers(sim.flash, kFlashBase, m_config, m_image), QString());
    }
    // And the whole download, nothing else.
    void CheckDownloaded(SimProcess &sim) {
        CheckFlash(sim);
        QCOMPARE(sim.frames, DownloadFrames(m_config, m_image));
    }

private slots:
    void initTestCase_data() {
        QTest::addColumn<QStringList>("transport");
        QTest::newRow("uhid") << QStringList();
        QTest::newRow("usb-gadget") << QStringList{"--gadget"};
    }

    void init() {
        QFETCH_GLOBAL(QStringList, transport);
        g_transport = transport;
    }

    void initTestCase() {
        QVERIFY2(QFile::exists("/dev/uhid"), "no /dev/uhid: load the uhid module, run as root");
        QVERIFY2(QFile::exists("/sys/kernel/config/usb_gadget"),
                 "no configfs gadgets: load libcomposite, mount configfs");
        QVERIFY2(QFile::exists(qEnvironmentVariable("UPDATER_SIM")), "UPDATER_SIM names no file");
        QVERIFY2(QFile::exists(qEnvironmentVariable("UPDATER_CLI")), "UPDATER_CLI names no file");
        WriteBundle(m_config, m_image);
        QVERIFY(!DevicePresent());
    }

    void fullDownload() {
        SimProcess sim("full", {});
        QVERIFY(sim.WaitUntilPresent());
        Dialog d;
        QVERIFY(d.Press("Connect"));
        QVERIFY(d.Press("Update"));
        QVERIFY(d.WaitForWorker(1));
        QCOMPARE(d.boxes.boxes[0].text, QString("Update complete, new version is FW v01.02.0A"));
        QCOMPARE(d.dlg->findChild<QProgressBar *>()->value(), 1000);
        CheckDownloaded(sim);
        printf("kernel path: %s\n", qPrintable(ExchangeTimes(sim.times)));
        fflush(stdout);
    }

    // The same download on the in-process simulated device, for comparison.
    void sameDownloadSimulated() {
        if (Gadget())
            QSKIP("no kernel device: once is enough");
        sim::SimHidBackend backend;
        auto device = PlugFor(backend, m_config);
        Dialog d(backend);
        QVERIFY(d.Press("Connect"));
        QVERIFY(d.Press("Update"));
        QVERIFY(d.WaitForWorker(1));
        QCOMPARE(device->frames(), DownloadFrames(m_config, m_image));
        std::vector<qint64> times;
        for (auto t : device->frameTimes())
            times.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch())
                    .count());
        printf("simulated backend: %s\n", qPrintable(ExchangeTimes(times)));
        fflush(stdout);
    }

    // The command-line updater with the real hidapi backend: two devices, one
    // thread and one channel each, at once.
    void cliUpdatesTwoDevicesInParallel() {
        SimProcess a("cli-a", {}, "KT-A"), b("cli-b", {}, "KT-B");
        QVERIFY(a.WaitUntilPresent());
        QVERIFY(b.WaitUntilPresent());

        const CliRun list({"list"});
        QVERIFY(list.finished);
        QCOMPARE(list.status, 0);
        QCOMPARE(list.lines.filter("  serial ").size(), 2);
        // uhid has no manufacturer string and no USB port; a USB device has both.
        const QString manufacturer = Gadget() ? "\"updater-sim\"" : "-";
        for (const QString serial : {"KT-A", "KT-B"})
            QCOMPARE(
                list.lines
                    .filter(QRegularExpression("^/dev/hidraw\\d+  port " + Port() + "  serial \"" +
                                               serial + "\"  manufacturer " + manufacturer +
                                               "  product \"updater-sim "
                                               "1234:5678\"  can be opened$"))
                    .size(),
                1);

        QElapsedTimer t;
        t.start();
        const CliRun update({"update", "--all"});
        const qint64 took = t.elapsed();
        QVERIFY(update.finished);
        QCOMPARE(update.status, 0);
        for (const QString serial : {"KT-A", "KT-B"})
            QCOMPARE(update.lines
                         .filter(QRegularExpression(
                             "^/dev/hidraw\\d+ \\[" + serial + "\\]" +
                             (Gadget() ? " at port " + Port() : QString()) +
                             " completed in [0-9.]+ s: Update complete, new version is FW "
                             "v01\\.02\\.0A$"))
                         .size(),
                     1);
        QCOMPARE(update.lines.last(), QString("Summary: 2 completed, 0 failed"));

        for (SimProcess *sim : {&a, &b}) {
            CheckDownloaded(*sim);
            if (QTest::currentTestFailed())
                return;
        }
        printf("updater-cli: two devices in parallel in %lld ms (with the 3 s wait); "
               "first device %s; second device %s\n",
               static_cast<long long>(took), qPrintable(ExchangeTimes(a.times)),
               qPrintable(ExchangeTimes(b.times)));
        fflush(stdout);
    }

    // A tray's worth of devices at once, served from this process (one
    // updater-sim each would take the guest's memory): every one updated,
    // every flash compared. uhid only: dummy_hcd has three controllers. The
    // kernel allows 64 hidraw nodes at a time.
    void cliUpdatesManyDevices() {
        if (Gadget())
            QSKIP("many devices at once go through uhid: dummy_hcd has three controllers");
        const int count = 16;
        std::vector<std::unique_ptr<sim::ServedDevice>> devices;
        for (int i = 0; i < count; ++i) {
            devices.push_back(std::make_unique<sim::ServedDevice>(
                false,
                sim::UsbGadget::Identity{kVid, kPid, "", "updater-sim 1234:5678",
                                         "KT-M" + std::to_string(i), false},
                sim::DeviceModel(kFlashBase, 0x2000, {0x01, 0x02, 0x0A})));
            QVERIFY2(devices.back()->error().empty(), devices.back()->error().c_str());
        }
        for (int i = 0; i < 1000 && DeviceCount() < count; ++i)
            QTest::qWait(10);
        QCOMPARE(DeviceCount(), count);

        QElapsedTimer t;
        t.start();
        const CliRun update({"update", "--all", "--quiet"});
        const qint64 took = t.elapsed();
        QVERIFY(update.finished);
        QCOMPARE(update.status, 0);
        QCOMPARE(update.lines.last(), QString("Summary: %1 completed, 0 failed").arg(count));
        for (auto &device : devices) {
            device->Stop();
            QCOMPARE(FlashDiffers(device->model().flash(), kFlashBase, m_config, m_image),
                     QString());
        }
        printf("updater-cli: %d uhid devices at once in %lld ms (with the 3 s wait)\n", count,
               static_cast<long long>(took));
        fflush(stdout);
    }

    // updater-cli ... | head -n 1: the reader goes away after one line. The
    // output is dropped, not the downloads: both finish, and the status is
    // theirs (a SIGPIPE death shows as 141).
    void cliOutputReaderGone() {
        if (Gadget())
            QSKIP("the host's output only: once is enough");
        SimProcess a("gone-a", {}, "KT-C"), b("gone-b", {}, "KT-D");
        QVERIFY(a.WaitUntilPresent());
        QVERIFY(b.WaitUntilPresent());

        QProcess shell;
        shell.start("/bin/bash", {"-c", "\"$@\" | head -n 1; exit ${PIPESTATUS[0]}", "bash",
                                  qEnvironmentVariable("UPDATER_CLI"), "update", "--all", "--json",
                                  "--bundle", QCoreApplication::applicationDirPath() + "/../.."});
        QVERIFY(shell.waitForFinished(120000));
        const QByteArray err = shell.readAllStandardError();
        QVERIFY2(err.isEmpty(), err.constData());
        QCOMPARE(shell.exitCode(), 0);
        const QByteArray first = shell.readAllStandardOutput();
        QCOMPARE(first.count('\n'), 1);
        QCOMPARE(QJsonDocument::fromJson(first).object()["event"].toString(), QString("phase"));

        for (SimProcess *sim : {&a, &b}) {
            CheckDownloaded(*sim);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void blockRefusedEveryTime() {
        SimProcess sim("refused", {"refuse,command=0xc2,address=0x9010"});
        QVERIFY(sim.WaitUntilPresent());
        Dialog d;
        QVERIFY(d.Press("Connect"));
        QVERIFY(d.Press("Update"));
        QVERIFY(d.WaitForWorker(1));
        // After the handshake's lines: "", the device's version, the image's.
        QCOMPARE(d.LogLines().mid(3),
                 (QStringList{"Can't write data(1049)", "Can't write data(1049)",
                              "Can't write data(1049)",
                              "Failed data block: index 1, device address 0x00009010",
                              "Device Download Data Error(1087)"}));
        QCOMPARE(d.boxes.boxes[0].text, QString("Device Download Data Error(1087)"));
        sim.Stop();
        sim.ReadBack();
        QCOMPARE(sim.hostFaults, QStringList());
        const Bytes refused = Of(DataFrame(0x9010, 1, m_image.m_pBuffer + 32));
        QCOMPARE(sim.frames.back(), refused); // nothing after it, no end command
        QCOMPARE(int(std::count(sim.frames.begin(), sim.frames.end(), refused)), 3);
    }

    // A garbled reply costs an attempt, and a wait before the next frame.
    void garbledRepliesRetried() {
        if (Gadget())
            QSKIP("the exchange's rules only: once is enough");
        SimProcess sim("garbled", {"garbage,command=0xc1,times=1",
                                   "garbage,command=0xc2,address=0x9010,times=1"});
        QVERIFY(sim.WaitUntilPresent());
        Dialog d;
        QVERIFY(d.Press("Connect"));
        QVERIFY(d.Press("Update"));
        QVERIFY(d.WaitForWorker(1, 30000));
        QCOMPARE(d.LogLines().mid(3),
                 (QStringList{"Unknow reply code(919)", "Unknow reply code(1056)",
                              "Update complete, new version is FW v01.02.0A"}));
        CheckFlash(sim);
    }

    void deviceRemovedDuringDownload() {
        SimProcess sim("removed", {"vanish,command=0xc2,address=0x9100"});
        QVERIFY(sim.WaitUntilPresent());
        Dialog d;
        QVERIFY(d.Press("Connect"));
        QElapsedTimer t;
        t.start();
        QVERIFY(d.Press("Update"));
        QVERIFY(d.WaitForWorker(1, 20000));
        const qint64 took = t.elapsed();
        // The removal ended the wait: the read failed ("Read data reply
        // fail"), where a time-out reads as nothing ("Unknow reply code"),
        // and the attempts left could not even be written.
        QCOMPARE(d.LogLines().mid(3),
                 (QStringList{"Read data reply fail(1038)", "Write data fail(1025)",
                              "Write data fail(1025)",
                              "Failed data block: index 16, device address 0x00009100",
                              "Device Download Data Error(1087)"}));
        printf("removal: the download ended with its error %lld ms after Update\n",
               static_cast<long long>(took));

        // A USB device plugged in again takes a new run from the start.
        if (!Gadget())
            return;
        sim.Stop();
        SimProcess again("replugged", {});
        QVERIFY(again.WaitUntilPresent());
        const CliRun update({"update", "--all"});
        QVERIFY(update.finished);
        QCOMPARE(update.status, 0);
        CheckDownloaded(again);
    }

    // USB only: with no interrupt OUT endpoint, output reports travel as
    // SET_REPORT requests on the control endpoint.
    void outputReportsAsSetReport() {
        if (!Gadget())
            QSKIP("a USB gadget's endpoints");
        SimProcess sim("set-report", {}, QString(), {"--no-out-endpoint"});
        QVERIFY(sim.WaitUntilPresent());
        const CliRun update({"update", "--all"});
        QVERIFY(update.finished);
        QCOMPARE(update.status, 0);
        CheckDownloaded(sim);
    }

    // USB only: hidapi's libusb backend talks to the device itself (usbhid is
    // detached), and hands each zero-length packet that follows a full
    // 32-byte reply over as an empty read, which is not a reply.
    void cliThroughLibusb() {
        if (!Gadget())
            QSKIP("a USB device");
        SimProcess sim("libusb", {}, "KT-L");
        QVERIFY(sim.WaitUntilPresent());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LD_PRELOAD", "libhidapi-libusb.so.0");
        // The preloaded library comes before the sanitizer's runtime.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        // libusb's paths are the USB port and interface, not hidraw nodes.
        const CliRun list({"list"}, env);
        QVERIFY(list.finished);
        QVERIFY2(list.lines.filter("  serial ").size() == 1 &&
                     list.lines.filter("  serial ")[0].contains(QRegularExpression(
                         "^\\d+-[\\d.]+:\\d+\\.\\d+  port -  serial \"KT-L\"  ")),
                 qPrintable(list.lines.join('\n')));
        const CliRun update({"update", "--all"}, env);
        QVERIFY(update.finished);
        QCOMPARE(update.status, 0);
        QVERIFY(update.lines.last().contains(
            QRegularExpression("^\\d+-[\\d.]+:\\d+\\.\\d+ \\[KT-L\\] completed in [0-9.]+ s: "
                               "Update complete, new version is FW v01\\.02\\.0A$")));
        CheckDownloaded(sim);
    }

    // version reads the device's version, then sends it back to its firmware.
    void versionEndsUpgradeMode() {
        if (!Gadget())
            QSKIP("once is enough");
        SimProcess sim("version", {}, "KT-V");
        QVERIFY(sim.WaitUntilPresent());
        const CliRun version({"version"});
        QVERIFY(version.finished);
        QCOMPARE(version.status, 0);
        QVERIFY2(version.lines.filter("Current version : v01.02.0A").size() > 0,
                 qPrintable(version.lines.join('\n')));
        sim.Stop();
        sim.ReadBack();
        QCOMPARE(sim.hostFaults, QStringList());
        QCOMPARE(sim.frames, (std::vector<Bytes>{Of(CommandFrame(Command::Start)),
                                                 Of(CommandFrame(Command::End))}));
    }

    // USB only: a fixture's sockets are USB ports. Two of three gadgets
    // chosen by port are updated; the third is left alone.
    void cliChoosesByPort() {
        if (!Gadget())
            QSKIP("USB ports");
        SimProcess a("port-a", {}, "KT-P1"), b("port-b", {}, "KT-P2"), c("port-c", {}, "KT-P3");
        for (SimProcess *sim : {&a, &b, &c})
            QVERIFY(sim->WaitUntilPresent());
        const CliRun list({"list"});
        QCOMPARE(list.status, 0);
        QStringList ports;
        for (const QString serial : {"KT-P1", "KT-P3"}) {
            const QStringList line = list.lines.filter("serial \"" + serial + "\"");
            QCOMPARE(line.size(), 1);
            ports << "--port" << line[0].section("  port ", 1).section("  ", 0, 0);
        }
        const CliRun update(QStringList{"update"} + ports);
        QVERIFY(update.finished);
        QCOMPARE(update.status, 0);
        QCOMPARE(update.lines.last(), QString("Summary: 2 completed, 0 failed"));
        CheckDownloaded(a);
        CheckDownloaded(c);
        b.Stop();
        b.ReadBack();
        QCOMPARE(int(b.frames.size()), 0);
    }

    // USB only: station mode learns of each gadget as it is bound, and of its
    // removal as it is unbound; the times from a hidraw
    // node appearing to the run's start and to the device's first frame are
    // measured.
    void stationFollowsPlugging() {
        if (!Gadget())
            QSKIP("USB plugging: binding and unbinding a gadget");
        QProcess station;
        station.start(qEnvironmentVariable("UPDATER_CLI"),
                      {"update", "--station", "--json", "--bundle",
                       QCoreApplication::applicationDirPath() + "/../.."});
        QVERIFY(station.waitForStarted());
        QByteArray output;
        auto results = [&] {
            output += station.readAllStandardOutput();
            QList<QJsonObject> found;
            for (const QByteArray &line : output.split('\n')) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                if (o["event"] == "result" || o["event"] == "summary")
                    found << o;
            }
            return found;
        };
        QTest::qWait(500); // listening
        QStringList starts, firstFrames;
        for (const QString serial : {"KT-S1", "KT-S2", "KT-S1"}) {
            const QStringList before = HidrawNodes();
            const int done = results().size();
            SimProcess sim("station-" + serial, {}, serial);
            qint64 appeared = 0;
            for (int i = 0; i < 30000 && appeared == 0; ++i) {
                if (HidrawNodes() != before)
                    appeared = MonotonicMicroseconds();
                else
                    usleep(500);
            }
            QVERIFY2(appeared != 0, "no hidraw node appeared");
            // The run starts with its first phase event.
            qint64 started = 0;
            for (int i = 0; i < 10000 && started == 0; ++i) {
                station.waitForReadyRead(1);
                const QByteArray more = station.readAllStandardOutput();
                output += more;
                if (more.contains("\"phase\"") && more.contains(serial.toUtf8()))
                    started = MonotonicMicroseconds();
            }
            QVERIFY2(started != 0, "the run did not start");
            for (int i = 0; i < 300 && results().size() == done; ++i)
                QTest::qWait(100);
            const QList<QJsonObject> all = results();
            QCOMPARE(all.size(), done + 1);
            QCOMPARE(all.last()["serial"].toString(), serial);
            QCOMPARE(all.last()["result"].toString(), QString("completed"));
            CheckDownloaded(sim); // unbinds: gone, and updated again when it is back
            if (QTest::currentTestFailed())
                return;
            starts << QString::number((started - appeared) / 1000.0, 'f', 1);
            firstFrames << QString::number((sim.times.front() - appeared) / 1000.0, 'f', 1);
        }
        station.terminate();
        QVERIFY(station.waitForFinished(10000));
        const QJsonObject summary = results().last();
        QCOMPARE(summary["event"].toString(), QString("summary"));
        QCOMPARE(summary["completed"].toInt(), 3);
        printf("station: from the hidraw node appearing to the run's start: %s ms; to the "
               "device's first frame: %s ms\n",
               qPrintable(starts.join(", ")), qPrintable(firstFrames.join(", ")));
        fflush(stdout);
    }

    // The station window on a kernel device: the unit's tile goes through its
    // run to done, and back to waiting, the result kept, once it is unplugged.
    void stationWindowFollowsPlugging() {
        if (Gadget())
            QSKIP("once is enough: the uhid pass");
        HidapiBackend backend;
        CliDriver cli(backend);
        StationWindow window;
        window.show();
        TileStates runs(window); // told after the window
        QString doneText;
        auto script = [&] {
            QTest::qWait(500); // listening
            SimProcess sim("station-window", {}, "KT-W1");
            QTRY_VERIFY_WITH_TIMEOUT(runs.events.contains("KT-W1 completed"), 30000);
            QCOMPARE(window.Tiles().size(), 1);
            StationTile *tile = window.Tiles().first();
            QCOMPARE(tile->state(), StationTile::State::Done);
            QVERIFY(tile->Title().startsWith("Node /dev/hidraw"));
            doneText = tile->accessibleDescription();
            CheckDownloaded(sim); // unplugs
            QTRY_COMPARE_WITH_TIMEOUT(tile->state(), StationTile::State::Waiting, 10000);
            QCOMPARE(window.Tiles().size(), 1);
        };
        QTimer::singleShot(0, [&] {
            script();
            cli.interrupts.Raise(SIGTERM);
        });
        QCOMPARE(RunWindowStation(cli, backend, window, &runs), 0);
        QCOMPARE(runs.events.filter("KT-W1 "), (QStringList{"KT-W1 started", "KT-W1 download",
                                                            "KT-W1 finishing", "KT-W1 completed"}));
        using State = StationTile::State;
        QCOMPARE(runs.states,
                 (QList<State>{State::Handshake, State::Download, State::Finishing, State::Done}));
        QVERIFY2(doneText.contains("KT-W1"), qPrintable(doneText));
        QCOMPARE(window.CountsText(), QString("done 1 · failed 0 · skipped 0 · running 0"));
    }

    // USB only: with every controller taken, a gadget start fails plainly and
    // leaves no half-made gadget behind.
    void noFreeController() {
        if (!Gadget())
            QSKIP("USB device controllers");
        const QDir gadgets("/sys/kernel/config/usb_gadget");
        const auto count = [&] {
            return gadgets.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        const int controllers =
            QDir("/sys/class/udc").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
        QVERIFY(controllers > 0);
        std::vector<std::unique_ptr<SimProcess>> taking;
        for (int i = 0; i < controllers; ++i)
            taking.push_back(std::make_unique<SimProcess>(QString("taken-%1").arg(i), QStringList{},
                                                          QString("KT-U%1").arg(i)));
        for (auto &sim : taking)
            QVERIFY(sim->WaitUntilPresent());
        QCOMPARE(count(), controllers);

        QProcess late;
        late.start(qEnvironmentVariable("UPDATER_SIM"), {"--gadget", "--serial", "KT-LATE"});
        QVERIFY(late.waitForFinished(10000));
        QCOMPARE(late.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(late.readAllStandardError()),
                 QString("updater-sim: no free USB device controller: every one in "
                         "/sys/class/udc is in use\n"));
        QCOMPARE(count(), controllers);
        taking.clear();
        QCOMPARE(count(), 0);
    }

    // The real updater-cli captures its runs through hidraw and uhid; served
    // back by updater-sim --replay, the captures give the real updater-cli the
    // same lines and result, frame for frame, over uhid and (one) as a USB
    // device. They are left in KERNEL_OUT/captures, with their lines, for
    // tests/captures/.
    void capturesServedBack() {
        const UpdaterConfig config = CaptureConfig();
        const CBinBuffer image = CaptureImage(config);
        WriteBundle(config, image);
        QDir out(Out("captures"));
        if (Gadget()) {
            // A capture is taken above the transport: the uhid pass's normal
            // download, served back as a USB device, is enough here.
            QFile lines(out.filePath("normal-download.lines"));
            QVERIFY(lines.open(QIODevice::ReadOnly));
            SimProcess replay("replay-gadget", {}, "KT-CAP",
                              {"--replay", out.filePath("normal-download.capture.jsonl")});
            QVERIFY(replay.WaitUntilPresent());
            const CliRun replayed({"update", "--all", "--json"});
            QVERIFY(replayed.finished);
            QCOMPARE(Said(replayed),
                     QString::fromUtf8(lines.readAll()).split('\n', Qt::SkipEmptyParts));
            QCOMPARE(replay.Stop(), 0);
            WriteBundle(m_config, m_image);
            return;
        }
        out.removeRecursively();
        QVERIFY(QDir().mkpath(out.path()));
        for (const CaptureScenario &s : CaptureScenarios()) {
            const QString name = s.name;
            const QString runs = out.filePath(name + "-run");
            QStringList said;
            int status = -1;
            {
                SimProcess sim("capture-" + name, QString(s.faults).split(';', Qt::SkipEmptyParts),
                               "KT-CAP");
                QVERIFY(sim.WaitUntilPresent());
                const CliRun recorded({"update", "--all", "--json", "--capture", runs});
                QVERIFY(recorded.finished);
                said = Said(recorded);
                status = recorded.status;
                sim.Stop();
            }
            const QStringList files = QDir(runs).entryList(QDir::Files);
            QCOMPARE(files.size(), 1);
            // The pair's files by name alone: the build's folder means nothing
            // elsewhere. Kept as plain text, which a reader takes as well.
            capture::Capture made;
            std::string error;
            QVERIFY2(capture::Load(QFile::encodeName(QDir(runs).filePath(files[0])).toStdString(),
                                   made, error),
                     error.c_str());
            for (std::string *file : {&made.header.config, &made.header.image})
                *file = QFileInfo(QString::fromStdString(*file)).fileName().toStdString();
            const QByteArray text = QByteArray::fromStdString(capture::Text(made));
            const QString capture = out.filePath(name + ".capture.jsonl");
            QFile kept(capture);
            QVERIFY(kept.open(QIODevice::WriteOnly));
            QCOMPARE(kept.write(text), text.size());
            QVERIFY(kept.flush());
            kept.close();
            QFile lines(out.filePath(name + ".lines"));
            QVERIFY(lines.open(QIODevice::WriteOnly));
            lines.write(said.join('\n').toUtf8() + '\n');
            lines.close();

            SimProcess replay("replay-" + name, {}, "KT-CAP", {"--replay", capture});
            QVERIFY(replay.WaitUntilPresent());
            const CliRun replayed({"update", "--all", "--json"});
            QVERIFY(replayed.finished);
            QCOMPARE(Said(replayed), said);
            QCOMPARE(replayed.status, status);
            // 0: every frame as captured, and all of them.
            QCOMPARE(replay.Stop(), 0);
            printf("capture %s: %d lines, served back alike\n", s.name, int(said.size()));
        }
        WriteBundle(m_config, m_image);
    }

    void silentDeviceOnConnect() {
        SimProcess sim("silent", {"silent,command=0xc4"});
        QVERIFY(sim.WaitUntilPresent());
        Dialog d;
        QElapsedTimer t;
        t.start();
        QVERIFY(d.Press("Connect"));
        QVERIFY(d.WaitForWorker(1));
        const qint64 took = t.elapsed();
        QCOMPARE(d.LogLines(),
                 (QStringList{"Unknow reply code(766)", "Unknow reply code(766)",
                              "Unknow reply code(766)", "Device is not in upgrade mode(818)"}));
        printf("silent device: %lld ms for 3 attempts of 1000 ms\n", static_cast<long long>(took));
        // Each attempt ended with its time-out (the lines above), none sooner;
        // how much later is the benchmark's to tell.
        QVERIFY2(took >= 2900, qPrintable(QString::number(took)));
        sim.Stop();
        sim.ReadBack();
        QCOMPARE(int(sim.frames.size()), 3);
        // Each attempt is sent when the one before has waited out its time-out.
        for (size_t i = 1; i < sim.times.size(); ++i) {
            const qint64 gapMs = (sim.times[i] - sim.times[i - 1]) / 1000;
            printf("silent device: attempt %zu sent %lld ms after the one before\n", i + 1,
                   static_cast<long long>(gapMs));
            QVERIFY2(gapMs >= 990, qPrintable(QString::number(gapMs)));
        }
    }
};

QTEST_MAIN(TestKernel)
#include "tst_kernel.moc"
