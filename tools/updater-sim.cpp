// SPDX-License-Identifier: MIT
// updater-sim: serves the simulated device as a real kernel HID device through
// Linux's /dev/uhid, so the updater can be run end to end through hidapi,
// hidraw and the kernel without hardware. Needs root or access to /dev/uhid.
#include "protocol/Frames.h"
#include "sim/DeviceModel.h"
#include "sim/FaultText.h"
#include "sim/ReplySchedule.h"
#include "sim/UhidDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

QString Description() {
    return QString("Serves the updater's device protocol as a USB HID device through /dev/uhid\n"
                   "until SIGINT or SIGTERM (or a vanish fault).\n"
                   "\n"
                   "--fault KIND[,command=C][,address=A][,skip=N][,times=N][,delay=MS], may be\n"
                   "given several times; KIND is one of\n"
                   "%1.\n"
                   "--record writes, at the end, one line per output report received:\n"
                   "\"<microseconds> <hex>\", or \"host-fault <hex>\" for a report that is not\n"
                   "0x00 and 32 bytes.")
        .arg(QString::fromStdString(sim::FaultKindNames()));
}

using Clock = std::chrono::steady_clock;

struct Options {
    long long vid = 0x1234, pid = 0x5678;
    std::vector<unsigned char> version{0x01, 0x02, 0x0A};
    long long flashBase = 0x8000, flashSize = 0x10000;
    long long latencyUs = 0;
    std::vector<sim::Fault> faults;
    std::string record, flashDump;
    std::string serial;
};

bool ParseVersion(const std::string &text, std::vector<unsigned char> &bytes) {
    bytes.clear();
    for (size_t at = 0; at < text.size(); at += 3) {
        long long value = 0;
        if (!sim::ParseInteger("0x" + text.substr(at, 2), value) || value > 0xFF ||
            (at + 2 < text.size() && text[at + 2] != '.'))
            return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// False after printing the problem (or the help) when the options are not
// ones to run with; help tells which.
bool ParseOptions(const QStringList &arguments, Options &o, bool &help) {
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption vid("vid", "USB vendor id (default 0x1234).", "id");
    const QCommandLineOption pid("pid", "USB product id (default 0x5678).", "id");
    const QCommandLineOption serial("serial", "Serial number the host reads (default none).",
                                    "text");
    const QCommandLineOption version("version",
                                     "Version bytes of a start reply (default 01.02.0A).", "bytes");
    const QCommandLineOption flashBase("flash-base",
                                       "Device address of the flash (default 0x8000).", "address");
    const QCommandLineOption flashSize("flash-size", "Flash size (default 0x10000).", "bytes");
    const QCommandLineOption latency("latency-us", "Time from a frame to its reply (default 0).",
                                     "microseconds");
    const QCommandLineOption fault("fault", "A fault (see above); repeatable.", "fault");
    const QCommandLineOption record("record", "At the end: the output reports received.", "file");
    const QCommandLineOption flashDump("flash-dump", "At the end: the flash's bytes.", "file");
    parser.addOptions(
        {vid, pid, serial, version, flashBase, flashSize, latency, fault, record, flashDump});
    help = false;
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        fprintf(stderr, "updater-sim: %s\n",
                qPrintable(parser.errorText().isEmpty()
                               ? "unexpected argument " + parser.positionalArguments().join(' ')
                               : parser.errorText()));
        return false;
    }
    if (parser.isSet(helpOption) || parser.isSet("help-all")) {
        help = true;
        fputs(qPrintable(parser.helpText()), stdout);
        return false;
    }
    auto bad = [](const QCommandLineOption &option, const QString &value) {
        fprintf(stderr, "updater-sim: bad option --%s %s\n", qPrintable(option.names()[0]),
                qPrintable(value));
        return false;
    };
    auto number = [&](const QCommandLineOption &option, long long &value) {
        return !parser.isSet(option) ||
               sim::ParseInteger(parser.value(option).toStdString(), value);
    };
    if (!number(vid, o.vid))
        return bad(vid, parser.value(vid));
    if (!number(pid, o.pid))
        return bad(pid, parser.value(pid));
    if (!number(flashBase, o.flashBase))
        return bad(flashBase, parser.value(flashBase));
    if (!number(flashSize, o.flashSize) || o.flashSize <= 0 || o.flashSize > (1LL << 28))
        return bad(flashSize, parser.value(flashSize));
    if (!number(latency, o.latencyUs) || o.latencyUs < 0)
        return bad(latency, parser.value(latency));
    if (parser.isSet(version) && !ParseVersion(parser.value(version).toStdString(), o.version))
        return bad(version, parser.value(version));
    o.serial = parser.value(serial).toStdString();
    if (o.serial.size() > sim::UhidDevice::kMaxSerial)
        return bad(serial, parser.value(serial));
    for (const QString &text : parser.values(fault)) {
        sim::Fault f;
        std::string error;
        if (!sim::ParseFault(text.toStdString(), f, error))
            return bad(fault, text + ": " + QString::fromStdString(error));
        o.faults.push_back(f);
    }
    o.record = parser.value(record).toStdString();
    o.flashDump = parser.value(flashDump).toStdString();
    return true;
}

std::string Hex(const unsigned char *data, size_t size) {
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(two, sizeof two, "%02x", data[i]);
        text += two;
    }
    return text;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Options options;
    bool help = false;
    if (!ParseOptions(app.arguments(), options, help))
        return help ? 0 : 2;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sfd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    sim::UhidDevice device;
    char name[64];
    snprintf(name, sizeof name, "updater-sim %04llx:%04llx", options.vid, options.pid);
    const std::string error =
        device.Create(name, int(options.vid), int(options.pid), options.serial);
    if (!error.empty()) {
        fprintf(stderr, "updater-sim: %s\n", error.c_str());
        return 1;
    }

    sim::DeviceModel model(static_cast<uint32_t>(options.flashBase),
                           static_cast<uint32_t>(options.flashSize), options.version);
    for (const sim::Fault &f : options.faults)
        model.AddFault(f);
    fprintf(stderr, "updater-sim: serving %04llx:%04llx\n", options.vid, options.pid);

    const Clock::time_point start = Clock::now();
    std::vector<std::string> record;
    sim::ReportQueue pending;
    std::vector<unsigned char> report;
    for (bool running = true; running;) {
        int timeout = -1;
        if (!pending.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(pending.NextDue() - Clock::now());
            timeout = left.count() > 0 ? int(left.count()) : 0;
        }
        pollfd fds[2] = {{device.fd(), POLLIN, 0}, {sfd, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR)
            break;
        if (fds[1].revents)
            break;
        const auto event =
            fds[0].revents & POLLIN ? device.Read(report) : sim::UhidDevice::Event::Other;
        if (event == sim::UhidDevice::Event::Failed)
            break;
        if (event == sim::UhidDevice::Event::Output) {
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            // A USB device sees the 32 bytes only: hidapi's leading report
            // number 0 must be there, and is not part of the frame.
            if (report.size() != frames::kFrameSize + 1 || report[0] != 0x00) {
                record.push_back("host-fault " + Hex(report.data(), report.size()));
                continue;
            }
            record.push_back(std::to_string(us) + " " + Hex(&report[1], frames::kFrameSize));
            const sim::Response r = model.Receive(&report[1], frames::kFrameSize);
            if (r.vanish) {
                device.Destroy();
                running = false;
            }
            pending.Add(
                sim::ReplySchedule(r, Clock::now(), std::chrono::microseconds(options.latencyUs)));
        }
        while (running) {
            const auto due = pending.PopDue(Clock::now());
            if (!due)
                break;
            device.Input(due->data(), due->size());
        }
    }
    device.Destroy();

    if (!options.record.empty()) {
        if (FILE *f = fopen(options.record.c_str(), "w")) {
            for (const std::string &line : record)
                fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
    if (!options.flashDump.empty()) {
        if (FILE *f = fopen(options.flashDump.c_str(), "wb")) {
            fwrite(model.flash().data(), 1, model.flash().size(), f);
            fclose(f);
        }
    }
    return 0;
}
