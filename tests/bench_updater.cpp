// SPDX-License-Identifier: MIT
// Times the real download path (worker thread, queued reports, progress slot)
// against a zero-latency simulated device, start-up verification of a large
// image, and updater-cli on one device and on 32 in parallel at 2 ms per
// exchange, without the run history and with it, and the exchange's cost with a capture. Prints
// figures; fails when a flash does not match the image, and with --goals when a parallel goal or
// the capture's is missed.
//   bench_updater [--blocks N] [--verify-mib M] [--parallel-blocks P] [--goals]
#include "BoxAnswerer.h"
#include "CliDriver.h"
#include "Fixtures.h"
#include "SimDevices.h"
#include "StationRig.h"
#include "app/StationWindow.h"
#include "app/UpdaterDlg.h"
#include "capture/CapturingBackend.h"
#include "cli/Cli.h"
#include "hid/HIDDevice.h"
#include "job/DeviceJob.h"
#include "job/MainThreadQueue.h"
#include "sim/SimHidBackend.h"

#include <QBuffer>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

// The longest gap between two runs of the GUI thread's event loop, seen by a
// 1 ms timer.
class StallMeter : public QObject {
public:
    StallMeter() {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0 && now - m_last > m_worst)
                m_worst = now - m_last;
            m_last = now;
        });
        m_timer.start(1);
    }
    double WorstMs() const { return m_worst / 1e6; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = -1;
    qint64 m_worst = 0;
};

int Download(int blocks) {
    const int size = blocks * 16;
    const UpdaterConfig config = SampleConfig({Section(0, size, 0x8000, 3)}, size);
    const CBinBuffer image = SampleImage(config);
    WriteBundle(config, image);
    sim::SimHidBackend backend;
    auto device = PlugFor(backend, config, PlugOptions().Version({1, 2, 3}));
    BoxAnswerer boxes;
    UpdaterDlg dlg(backend);
    dlg.show();
    QTest::mouseClick(FindButton(dlg, "Connect"), Qt::LeftButton);

    StallMeter stalls;
    QElapsedTimer timer;
    timer.start();
    QTest::mouseClick(FindButton(dlg, "Update"), Qt::LeftButton);
    while (device->mode() != sim::DeviceModel::Mode::End)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const size_t exchanges = device->frameCount() - 1; // less the handshake
    while (dlg.IsWorkerRunning() || boxes.boxes.isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const QString differs = FlashDiffers(*device, config, image);
    printf("download: %d blocks (%d KiB), %zu exchanges in %.3f s: %.2f us per exchange\n", blocks,
           size / 1024, exchanges, seconds, seconds * 1e6 / double(exchanges));
    // The gap between two frames is one exchange: median and 99th percentile.
    const auto times = device->frameTimes();
    std::vector<double> gaps;
    for (size_t i = 2; i < times.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::micro>(times[i] - times[i - 1]).count());
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty())
        printf("download: per exchange median %.2f us, p99 %.2f us\n", gaps[gaps.size() / 2],
               gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)]);
    printf("download: longest GUI event-loop stall %.2f ms\n", stalls.WorstMs());
    printf("download: flash %s\n",
           differs.isEmpty() ? "equals the image" : qPrintable("DIFFERS: " + differs));
    ClearBundle();
    return differs.isEmpty() && boxes.boxes[0].text.startsWith("Update complete") ? 0 : 1;
}

int VerifyStartup(int mebibytes) {
    std::vector<BinSection> sections;
    for (int i = 0; i < mebibytes; ++i)
        sections.push_back(Section(i << 20, 1 << 20, 0x8000 + (i << 20)));
    const UpdaterConfig config = SampleConfig(sections, mebibytes << 20);
    WriteBundle(config, SampleImage(config));
    QElapsedTimer timer;
    timer.start();
    BoxAnswerer boxes;
    sim::SimHidBackend backend;
    const UpdaterDlg dlg(backend);
    const double ms = timer.nsecsElapsed() / 1e6;
    printf("start-up: configuration and a %d MiB image verified in %.1f ms\n", mebibytes, ms);
    ClearBundle();
    return boxes.boxes.isEmpty() ? 0 : 1;
}

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct ParallelRun {
    double seconds = 0;
    long enumerations = 0;       // made by the command
    long listed = 0;             // devices those enumerations listed
    double cpuPerExchangeUs = 0; // the host's, with the simulated devices' own work
    bool flashed = false;
};

// updater-cli update --all on devices simulated at 2 ms per exchange, as USB
// full speed answers; no 3-second wait, so that the exchanges are what counts.
// history: each run's rows kept in a history file on the disk (TMPDIR).
ParallelRun UpdateInParallel(int devices, int blocks, bool history) {
    const int size = blocks * 16;
    const UpdaterConfig config = SampleConfig({Section(0, size, 0x8000, 3)}, size);
    const CBinBuffer image = SampleImage(config);
    WriteBundle(config, image);
    sim::SimHidBackend backend;
    std::vector<std::shared_ptr<sim::SimDevice>> plugged;
    for (int i = 0; i < devices; ++i)
        plugged.push_back(
            PlugFor(backend, config,
                    PlugOptions().Version({1, 2, 3}).Latency(std::chrono::milliseconds(2))));
    CliDriver cli(backend);
    QTemporaryDir dir;
    if (history)
        cli.env.settings.historyFile = dir.filePath("history.sqlite");

    const double cpu = CpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const int status = cli.Run({"update", "--all"});
    ParallelRun run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    size_t exchanges = 0;
    run.flashed = status == 0;
    for (const auto &device : plugged) {
        exchanges += device->frameCount();
        run.flashed = run.flashed && FlashDiffers(*device, config, image).isEmpty();
    }
    run.cpuPerExchangeUs = (CpuSeconds() - cpu) * 1e6 / double(exchanges);
    run.enumerations = backend.Enumerations();
    run.listed = backend.Listed();
    printf("parallel: %d device(s), %d blocks each at 2 ms per exchange, run history %s: %.3f s, "
           "host CPU %.2f us per exchange, %ld enumeration(s) listing %ld device(s), flash %s the "
           "image\n",
           devices, blocks, history ? "on" : "off", run.seconds, run.cpuPerExchangeUs,
           run.enumerations, run.listed, run.flashed ? "equals" : "DIFFERS FROM");
    ClearBundle();
    return run;
}

// 32 devices must take at most 1.15 times as long as one, cost the host no
// more per exchange, and be found by one enumeration: none per device; with
// the run history kept as without it.
int Parallel(int blocks, bool goals) {
    struct Ratios {
        double time = 0, cpu = 0;
        bool flashed = false, linear = false;
        long enumerations = 0, listed = 0;
    };
    auto measure = [blocks](bool history) {
        const ParallelRun one = UpdateInParallel(1, blocks, history);
        const ParallelRun many = UpdateInParallel(32, blocks, history);
        Ratios r;
        r.time = many.seconds / one.seconds;
        r.cpu = many.cpuPerExchangeUs / one.cpuPerExchangeUs;
        r.flashed = one.flashed && many.flashed;
        // Not a timing: the square that enumerating for every device would make.
        r.linear = one.enumerations == 1 && many.enumerations == 1 && many.listed == 32;
        r.enumerations = many.enumerations;
        r.listed = many.listed;
        return r;
    };
    const Ratios off = measure(false), on = measure(true);
    const bool met = off.time <= 1.15 && off.cpu <= 1.15 && on.time <= 1.15 && on.cpu <= 1.15;
    printf("parallel: 32 devices take %.3f times as long as one, %.3f with the run history (goal: "
           "at most 1.15); host CPU per exchange %.2f times one device's, %.2f with the run "
           "history (goal: at most 1.15): %s\n",
           off.time, on.time, off.cpu, on.cpu, met ? "met" : "MISSED");
    const bool linear = off.linear && on.linear;
    printf("parallel: enumerations for 32 devices: %ld, listing %ld devices; with the run history "
           "%ld, listing %ld (goal: one, listing 32): %s\n",
           off.enumerations, off.listed, on.enumerations, on.listed, linear ? "met" : "MISSED");
    return off.flashed && on.flashed && linear && (met || !goals) ? 0 : 1;
}

// The station window with 32 units plugged at once into the fixture's ports:
// the longest the window's event loop went without running (goal: at most
// 16 ms) and, for each unit, the time from its first frame to its tile
// showing it run (goal: at most 100 ms; the worst is given).
int StationWindowLoad(int blocks, bool goals) {
    constexpr int kUnits = 32;
    const int size = blocks * 16;
    const UpdaterConfig config = SampleConfig({Section(0, size, 0x8000, 3)}, size);
    const CBinBuffer image = SampleImage(config);
    WriteBundle(config, image);
    sim::SimHidBackend backend;
    CliDriver cli(backend);
    StationWindow window;
    window.show();

    using Clock = std::chrono::steady_clock;
    std::vector<std::shared_ptr<sim::SimDevice>> units;
    std::vector<Clock::time_point> firstFrame(kUnits), shown(kUnits);
    std::atomic<bool> watching{true};
    std::thread frames;
    Clock::time_point lastTick = Clock::now();
    Clock::duration longest{};
    int done = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
        done = 0;
        for (int i = 0; i < kUnits; ++i) {
            const StationTile *tile = window.Tile("Port 1-1." + QString::number(i + 1));
            if (tile == nullptr)
                continue;
            if (shown[i] == Clock::time_point() && tile->isVisible() &&
                tile->state() != StationTile::State::Waiting)
                shown[i] = now;
            done += tile->state() == StationTile::State::Done;
        }
        if (done == kUnits)
            cli.interrupts.Raise(SIGTERM);
    });
    // Plugged at once while the station listens, so that making their tiles
    // is part of what the loop goes through.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < kUnits; ++i)
            units.push_back(PlugFor(backend, config,
                                    PlugOptions()
                                        .Serial("U" + std::to_string(i))
                                        .Port("1-1." + std::to_string(i + 1))
                                        .Version({1, 2, 3})
                                        .Latency(std::chrono::milliseconds(2))));
        // The plugging is the benchmark's work, not the window's.
        lastTick = Clock::now();
        tick.start();
        // A unit's first frame is seen by this thread within a fraction of a
        // millisecond, whatever the loop under test is doing.
        frames = std::thread([&] {
            std::vector<bool> seen(kUnits);
            while (watching) {
                for (int i = 0; i < kUnits; ++i)
                    if (!seen[i] && units[i]->frameCount() > 0) {
                        seen[i] = true;
                        firstFrame[i] = Clock::now();
                    }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    });
    const int status = RunWindowStation(cli, backend, window);
    tick.stop();
    watching = false;
    if (frames.joinable())
        frames.join();
    double worstUs = 0;
    bool all = done == kUnits;
    for (int i = 0; i < kUnits; ++i) {
        all = all && shown[i] != Clock::time_point() && firstFrame[i] != Clock::time_point();
        worstUs = std::max(
            worstUs, std::chrono::duration<double, std::micro>(shown[i] - firstFrame[i]).count());
    }
    const double stallMs = std::chrono::duration<double, std::milli>(longest).count();
    const bool met = all && stallMs <= 16 && worstUs <= 100000;
    printf("station window: %d units plugged at once, %d blocks each at 2 ms per exchange: the "
           "event loop's longest stall %.1f ms (goal: at most 16), first frame to its tile at "
           "worst %.1f ms (goal: at most 100), %d done, exit status %d: %s\n",
           kUnits, blocks, stallMs, worstUs / 1000, done, status, met ? "met" : "MISSED");
    ClearBundle();
    return all && (met || !goals) ? 0 : 1;
}

class QuietEvents : public IJobEvents {
public:
    void Log(const Message &) override {}
    void Outcome(const RunOutcome &o) override { outcome = o; }
    RunOutcome outcome;
};

// The handshake and the download on one channel to a device answering at
// once, captured into writer when it is given: the host's CPU seconds (the
// simulated device's own work included) and the exchanges.
double ExchangeCpu(const UpdatePair &pair, capture::Writer *writer, size_t &exchanges,
                   bool &flashed) {
    sim::SimHidBackend backend;
    auto device = PlugFor(backend, pair.config, PlugOptions().Version({1, 2, 3}));
    QuietEvents events;
    MainThreadQueue queue;
    JobOptions options;
    options.settleTime = std::chrono::milliseconds(0);
    options.diagnostics = nullptr;
    std::unique_ptr<capture::CapturingBackend> capturing;
    if (writer != nullptr)
        capturing = std::make_unique<capture::CapturingBackend>(backend, *writer);
    HidBackend &used = capturing ? static_cast<HidBackend &>(*capturing) : backend;
    const double cpu = CpuSeconds();
    DeviceJob(used, pair, HidDeviceInfo(), options, events, queue).Run();
    const double spent = CpuSeconds() - cpu;
    exchanges = device->frameCount();
    flashed = FlashDiffers(*device, pair.config, pair.image).isEmpty() &&
              events.outcome.result == RunOutcome::Result::Completed;
    return spent;
}

struct CaptureCost {
    double withoutUs = 1e9, withUs = 1e9; // host CPU per exchange, best of the rounds
    qint64 bytes = 0;                     // of the last capture
    bool flashed = true;
};

// The exchange without a capture and with one, in turns, best of rounds.
CaptureCost MeasureCapture(int blocks, int rounds) {
    const int size = blocks * 16;
    const UpdaterConfig config = SampleConfig({Section(0, size, 0x8000, 3)}, size);
    WriteBundle(config, SampleImage(config));
    CaptureCost cost;
    UpdatePair pair;
    PairRefusal refusal;
    QTemporaryDir dir;
    if (!LoadPair(ResourceDir().toStdString(), pair, refusal) || !dir.isValid()) {
        cost.flashed = false;
        return cost;
    }
    for (int round = 0; round < rounds; ++round) {
        size_t exchanges = 0;
        bool ok = false;
        const double without = ExchangeCpu(pair, nullptr, exchanges, ok);
        cost.withoutUs = std::min(cost.withoutUs, without * 1e6 / double(exchanges));
        cost.flashed = cost.flashed && ok;
        const QString path = dir.filePath(QString("run%1.capture.jsonl.gz").arg(round));
        capture::Writer writer;
        cost.flashed = cost.flashed && writer.Open(path.toStdString());
        const double with = ExchangeCpu(pair, &writer, exchanges, ok);
        cost.withUs = std::min(cost.withUs, with * 1e6 / double(exchanges));
        cost.flashed = cost.flashed && ok && writer.Close();
        cost.bytes = QFileInfo(path).size();
    }
    ClearBundle();
    return cost;
}

// The capture's cost on a device answering at once: only the channel's own
// work, no system call, so the capture's share is at its largest (its goal is
// checked through the kernel: scripts/bench --kernel). And its size, for a
// random image: at most 1.5 MiB per MiB of image.
int Capture(int blocks, bool goals) {
    const CaptureCost cost = MeasureCapture(blocks, 5);
    printf("capture: device answering at once, %d blocks: host CPU %.2f us per exchange without "
           "a capture, %.2f us with: %.2f times, %.2f us more\n",
           blocks, cost.withoutUs, cost.withUs, cost.withUs / cost.withoutUs,
           cost.withUs - cost.withoutUs);
    const double perImage = double(cost.bytes) / double(blocks * 16);
    printf("capture: %lld bytes compressed for a random %d KiB image: %.2f MiB per MiB of image "
           "(goal: at most 1.5)\n",
           static_cast<long long>(cost.bytes), blocks * 16 / 1024, perImage);
    return cost.flashed && !(goals && perImage > 1.5) ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    int blocks = 65536, mebibytes = 16, parallelBlocks = 1500;
    bool goals = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--goals") == 0)
            goals = true;
        else if (i + 1 >= argc)
            break;
        else if (strcmp(argv[i], "--blocks") == 0)
            blocks = atoi(argv[++i]);
        else if (strcmp(argv[i], "--verify-mib") == 0)
            mebibytes = atoi(argv[++i]);
        else if (strcmp(argv[i], "--parallel-blocks") == 0)
            parallelBlocks = atoi(argv[++i]);
    }
    const int failed = Download(blocks) | VerifyStartup(mebibytes) |
                       Parallel(parallelBlocks, goals) | StationWindowLoad(parallelBlocks, goals) |
                       Capture(blocks, goals);
    return failed;
}
