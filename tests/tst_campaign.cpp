// SPDX-License-Identifier: MIT
// Many complete downloads against a simulated device with random, seeded
// faults. Whatever the device does, the updater reports success only with
// the whole image in the flash, and a failure always ends the same way. The
// runs outside the window are on a virtual clock: every time-out and wait is
// taken at full speed, and a seed replays the same run.
//
// UPDATER_CAMPAIGN_SEED (first seed), UPDATER_CAMPAIGN_RUNS and
// UPDATER_CAMPAIGN_SECONDS (run fresh seeds for that long) set the size of a
// run; a violation prints the seed and the schedule that replay it.
#include "DialogDriver.h"
#include "Fixtures.h"
#include "RecordingEvents.h"
#include "SimDevices.h"
#include "hid/HIDDevice.h"
#include "protocol/Exchange.h"
#include "protocol/Session.h"
#include "sim/SimHidBackend.h"

#include <QElapsedTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <future>
#include <random>

using Bytes = std::vector<unsigned char>;

namespace {

const Bytes kVersion = {0x01, 0x02, 0x0A};

// The channel's diagnostic lines would drown the test's own output.
class QuietStdout {
public:
    QuietStdout() {
        fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};

UpdaterConfig CampaignConfig(int timeoutMs) {
    // Three sections: a partial last block, one block, several blocks.
    UpdaterConfig c = SampleConfig(
        {Section(0, 40, 0x8000, 2), Section(48, 16, 0x8100, 0), Section(64, 96, 0x9000, 1)}, 160);
    c.m_iTimeout = timeoutMs;
    return c;
}

const char *KindName(sim::FaultKind kind) {
    static const char *names[] = {"refuse",  "silent",     "late",       "held",
                                  "garbage", "short",      "write-fail", "vanish",
                                  "flood",   "wrong-code", "duplicate"};
    return names[int(kind)];
}

struct Schedule {
    unsigned seed = 0;
    std::chrono::microseconds latency{0};
    std::vector<sim::Fault> faults;

    QString Describe() const {
        QString text = QString("seed %1, latency %2 us:").arg(seed).arg(latency.count());
        for (const sim::Fault &f : faults)
            text += QString(" [%1 command=0x%2 address=%3 skip=%4 times=%5 delay=%6]")
                        .arg(KindName(f.kind))
                        .arg(f.command, 0, 16)
                        .arg(f.address >= 0 ? "0x" + QString::number(f.address, 16) : "any")
                        .arg(f.skip)
                        .arg(f.times)
                        .arg(f.delayMs);
        return text;
    }
};

// dialogSafe: only faults that never wait out a time-out (the dialog's
// configuration cannot go below 1 s).
Schedule MakeSchedule(unsigned seed, const UpdaterConfig &c, bool dialogSafe) {
    std::mt19937 rng(seed);
    auto pick = [&rng](int n) { return int(rng() % unsigned(n)); };
    const int t = c.m_iTimeout;
    std::vector<int64_t> blocks;
    for (const BinSection &s : c.m_vecSections)
        for (int offset = 0; offset < s.size; offset += 16)
            blocks.push_back(s.mcuStartAddr + offset);

    Schedule schedule;
    schedule.seed = seed;
    schedule.latency = std::chrono::microseconds(pick(3) == 0 ? pick(500) : 0);
    const int count = pick(4);
    for (int i = 0; i < count; ++i) {
        const sim::FaultKind waiting[] = {sim::FaultKind::Silent, sim::FaultKind::Late,
                                          sim::FaultKind::Late, sim::FaultKind::Held};
        const sim::FaultKind quick[] = {sim::FaultKind::Refuse, sim::FaultKind::Garbage,
                                        sim::FaultKind::Short,  sim::FaultKind::WriteFail,
                                        sim::FaultKind::Vanish, sim::FaultKind::Flood,
                                        sim::FaultKind::Refuse, sim::FaultKind::WrongCode};
        const bool wait = !dialogSafe && pick(2) == 0;
        const sim::FaultKind kind = wait ? waiting[pick(4)] : quick[pick(dialogSafe ? 7 : 8)];
        const int commands[] = {0, 0xC1, 0xC2, 0xC2, 0xC2, 0xC3, 0xC4};
        sim::Fault f = sim::MakeFault(kind, commands[pick(7)]);
        if (f.command == 0xC2 && pick(3) != 0)
            f.address = blocks[size_t(pick(int(blocks.size())))];
        f.skip = pick(3);
        const int times[] = {1, 1, 2, 3, -1};
        f.times = kind == sim::FaultKind::Vanish ? 1 : times[pick(5)];
        f.shortLength = pick(5);
        f.floodCount = 1 + pick(24);
        // Late answers below and above the time-out; refusals may come late too.
        if (kind == sim::FaultKind::Late || (!dialogSafe && pick(4) == 0))
            f.delayMs = pick(2) ? t / 4 + pick(t / 2) : t + t / 5 + pick(t * 3);
        schedule.faults.push_back(f);
    }
    // The exchange rests on a device that sends no report unasked. Floods do,
    // and so does an answer held back from the handshake's last start frame
    // (it comes on the download's channel). Either may then stand in for a
    // reply, so their schedules keep every answer within the wait for owed
    // replies, and floods come without held answers: otherwise a late reply
    // can be taken for a later block's (see knownLimits in tst_protocol).
    auto has = [&schedule](sim::FaultKind kind, bool onStart) {
        return std::any_of(
            schedule.faults.begin(), schedule.faults.end(), [&](const sim::Fault &f) {
                return f.kind == kind && (!onStart || f.command == 0 || f.command == 0xC4);
            });
    };
    const bool flood = has(sim::FaultKind::Flood, false);
    if (flood || has(sim::FaultKind::Held, true)) {
        for (sim::Fault &f : schedule.faults)
            f.delayMs = std::min(f.delayMs, c.m_iRetryCount * t - 1);
    }
    if (flood)
        schedule.faults.erase(
            std::remove_if(schedule.faults.begin(), schedule.faults.end(),
                           [](const sim::Fault &f) { return f.kind == sim::FaultKind::Held; }),
            schedule.faults.end());
    return schedule;
}

// Records the events, the outcomes, and how many frames the device had seen
// when the outcome came.
class CampaignReport : public RecordingEvents {
public:
    explicit CampaignReport(sim::SimDevice &device) : m_device(device) {}
    void Outcome(const RunOutcome &outcome) override {
        framesAtOutcome = m_device.frameCount();
        outcomes.push_back(outcome);
        RecordingEvents::Outcome(outcome);
    }
    size_t framesAtOutcome = 0;
    std::vector<RunOutcome> outcomes;

private:
    sim::SimDevice &m_device;
};

// A run's ending: one outcome, after "settled"; a failure's message logged
// just before it (the missing device's lines just after), nothing reported
// or sent after it.
QString BadEnding(CampaignReport &report, sim::SimDevice &device) {
    if (report.outcomes.size() != 1)
        return QString("%1 outcomes").arg(report.outcomes.size());
    const RunOutcome &outcome = report.outcomes[0];
    const QStringList events = report.Messages();
    const int at =
        int(events.size()) - 1 -
        int(std::find_if(events.rbegin(), events.rend(),
                         [](const QString &e) {
                             return e.startsWith("handshake ") || e.startsWith("download ");
                         }) -
            events.rbegin());
    const QString text = QString::fromStdString(outcome.message.English());
    const bool noDevice = outcome.result == RunOutcome::Result::NoDevice;
    if (noDevice ? events.value(at + 1) != "log: Can't find device"
                 : events.value(at - 1) != "log: " + text)
        return "the final message is not logged with the outcome";
    if (events.value(noDevice ? at - 1 : at - 2) != "settled")
        return "the outcome was not settled first";
    if (!noDevice && at != events.size() - 1)
        return "something reported after the outcome: " + events.mid(at + 1).join(" | ");
    if (device.frameCount() != report.framesAtOutcome)
        return "frames sent after the outcome";
    return {};
}

// One run through the handshake and the download; empty when every rule held.
QString RunOnce(const Schedule &schedule, const UpdatePair &pair, bool owedReplyWait,
                bool &completed) {
    const UpdaterConfig &c = pair.config;
    completed = false;
    VirtualClock clock;
    const WaitClock::time_point start = clock.Now();
    sim::SimHidBackend backend(clock);
    auto device = PlugFor(backend, c, PlugOptions().Version(kVersion).Latency(schedule.latency));
    for (const sim::Fault &f : schedule.faults)
        device->AddFault(f);

    CampaignReport handshake(*device);
    CHIDDevice channel(backend);
    const RunOutcome connected = RunHandshake(channel, pair, {}, handshake);
    if (connected.result != RunOutcome::Result::Completed)
        return BadEnding(handshake, *device);
    if (device->openConnections() != 0)
        return "the handshake left its channel open";

    CampaignReport report(*device);
    auto download = std::async(std::launch::async, [&] {
        DownloadOptions options;
        options.settleTime = std::chrono::milliseconds(0);
        options.owedReplyWait = owedReplyWait;
        CHIDDevice downloadChannel(backend);
        return RunDownload(downloadChannel, pair, {}, options, report);
    });
    // On virtual time a run takes milliseconds: much longer is a hang.
    if (download.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        qFatal("no outcome: %s", qPrintable(schedule.Describe()));
    const RunOutcome outcome = download.get();
    // Every exchange at most waits out its attempts, the owed replies before
    // it and those after its last attempt; delays beyond that are a fault.
    const int blocks = 10;
    const auto bound = std::chrono::milliseconds((blocks + 3) * 3 * c.m_iRetryCount * c.m_iTimeout);
    if (clock.Now() - start > bound)
        return QString("took %1 ms of simulated time")
            .arg(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start).count());
    if (device->openConnections() != 0)
        return "the download left its channel open";
    if (outcome.result != RunOutcome::Result::Completed)
        return BadEnding(report, *device);
    if (report.outcomes.size() != 1)
        return "completion and another outcome both reported";
    completed = true;
    return FlashDiffers(*device, c, pair.image);
}

struct Totals {
    int runs = 0, completed = 0;
    QStringList violations;
};

Totals Campaign(unsigned firstSeed, int runs, qint64 seconds, int timeoutMs,
                int stopAfterViolations = 1, bool owedReplyWait = true) {
    UpdatePair pair;
    pair.config = CampaignConfig(timeoutMs);
    pair.image = SampleImage(pair.config);
    const UpdaterConfig &c = pair.config;
    QElapsedTimer clock;
    clock.start();
    Totals totals;
    QuietStdout quiet;
    for (unsigned seed = firstSeed;
         seconds > 0 ? clock.elapsed() < seconds * 1000 : totals.runs < runs; ++seed) {
        const Schedule schedule = MakeSchedule(seed, c, false);
        bool completed = false;
        const QString violation = RunOnce(schedule, pair, owedReplyWait, completed);
        ++totals.runs;
        totals.completed += completed && violation.isEmpty();
        if (violation.isEmpty())
            continue;
        totals.violations << violation + " -- " + schedule.Describe();
        if (totals.violations.size() >= stopAfterViolations)
            break;
    }
    return totals;
}

unsigned EnvNumber(const char *name, unsigned fallback) {
    bool ok = false;
    const unsigned value = qEnvironmentVariable(name).toUInt(&ok);
    return ok ? value : fallback;
}

} // namespace

class TestCampaign : public QObject {
    Q_OBJECT
private slots:
    void campaign() {
        const unsigned seed = EnvNumber("UPDATER_CAMPAIGN_SEED", 1);
        const Totals t = Campaign(seed, int(EnvNumber("UPDATER_CAMPAIGN_RUNS", 1000)),
                                  EnvNumber("UPDATER_CAMPAIGN_SECONDS", 0), 10);
        qInfo("%d runs from seed %u: %d completed, %d failed as they should, %d violations", t.runs,
              seed, t.completed, t.runs - t.completed - int(t.violations.size()),
              int(t.violations.size()));
        for (const QString &v : t.violations)
            qWarning("violation: %s", qPrintable(v));
        QVERIFY(t.violations.isEmpty());
    }

    // The same rules through the window, with faults that need no time-out
    // (its time-out is at least 1 s).
    void campaignThroughTheDialog_data() {
        QTest::addColumn<unsigned>("seed");
        // Picked for their outcomes: completed through floods and refusals,
        // removal during the erase, garbage data, end refused, no upgrade mode.
        for (unsigned seed : {4u, 17u, 10u, 20u, 30u, 36u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void campaignThroughTheDialog() {
        QFETCH(unsigned, seed);
        const UpdaterConfig c = CampaignConfig(1000);
        const CBinBuffer image = SampleImage(c);
        const Schedule schedule = MakeSchedule(seed, c, true);
        const QString replay = schedule.Describe();
        sim::SimHidBackend backend;
        auto device =
            PlugFor(backend, c, PlugOptions().Version(kVersion).Latency(schedule.latency));
        for (const sim::Fault &f : schedule.faults)
            device->AddFault(f);
        WriteBundle(c, image);
        DialogDriver driver;
        driver.Open(backend);
        size_t framesAtBox = 0;
        driver.boxes.logSource = [&] {
            framesAtBox = device->frameCount();
            return driver.Log();
        };

        QVERIFY(driver.Press(driver.ConnectButton()));
        const bool connected = driver.boxes.boxes.isEmpty();
        if (connected)
            QVERIFY2(driver.Press(driver.UpdateButton()), qPrintable(replay));
        QVERIFY2(driver.WaitForWorker(1), qPrintable(replay));
        const BoxAnswerer::Box box = driver.boxes.boxes[0];
        qInfo("%s -> %s", qPrintable(replay), qPrintable(box.text));
        if (box.icon == QMessageBox::Information) {
            QCOMPARE(FlashDiffers(*device, c, image), QString());
            QVERIFY(!driver.UpdateButton()->isEnabled());
        } else {
            const QStringList log = driver.LogLines();
            const bool noDevice = box.text == "Can't find device, Please connect device!";
            QVERIFY2(noDevice ? log.contains("Can't find device") : log.last() == box.text,
                     qPrintable(replay));
            QVERIFY(driver.UpdateButton()->isEnabled());
            QCOMPARE(device->frameCount(), framesAtBox); // nothing sent after the error
        }
        QVERIFY(driver.ConnectButton()->isEnabled());
        QVERIFY(!driver.dlg->IsUpdating());
        QCOMPARE(device->openConnections(), 0);
        driver.Close();
        ClearBundle();
    }

    // Without the wait for owed replies a late acceptance is read as the next
    // block's: the campaign must notice.
    void campaignCatchesALateReplyPinnedOnTheNextBlock() {
        const Totals t = Campaign(1, 3000, 0, 10, 1, false);
        qInfo("found after %d runs: %s", t.runs, qPrintable(t.violations.value(0)));
        QVERIFY(!t.violations.isEmpty());
    }
};

QTEST_MAIN(TestCampaign)
#include "tst_campaign.moc"
