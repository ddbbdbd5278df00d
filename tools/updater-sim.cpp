// SPDX-License-Identifier: MIT
// updater-sim: serves the simulated device as a real kernel HID device, through
// Linux's /dev/uhid or as a USB HID gadget, so the updater can be run end to
// end through hidapi, hidraw and the kernel without hardware. Needs root (or
// access to /dev/uhid).
#include "capture/Show.h"
#include "protocol/Frames.h"
#include "sim/DeviceModel.h"
#include "sim/FaultText.h"
#include "sim/Replay.h"
#include "sim/Serve.h"
#include "sim/UhidDevice.h"
#include "text/Escape.h"
#include "text/Usage.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fault kinds and size limits are filled in from sim::FaultKindNames and capture::Limits
// rather than typed into the text, so the help follows those sources. Each arg() call replaces the
// lowest-numbered marker still left, so the four calls must stay in the order %1 to %4. The shift
// by 20 turns bytes into whole MiB, dropping any remainder: 1048576 bytes prints as 1.
QString Description() {
    return QString("Serves the updater's device protocol as a USB HID device through /dev/uhid,\n"
                   "or with --gadget as a USB HID gadget on a free USB device controller\n"
                   "(configfs, libcomposite, usb_f_hid; dummy_hcd where there is no real one),\n"
                   "until SIGINT or SIGTERM (or a vanish fault, which unplugs it).\n"
                   "\n"
                   "--fault KIND[,command=C][,address=A][,skip=N][,times=N][,delay=MS], may be\n"
                   "given several times; KIND is one of\n"
                   "%1.\n"
                   "--record writes, at the end, one line per output report received:\n"
                   "\"<microseconds> <hex>\", or \"host-fault <hex>\" for a report that is not\n"
                   "what a correct host sends: 0x00 and 32 bytes through uhid, 32 bytes to a\n"
                   "gadget.\n"
                   "--replay serves a capture (updater-cli --capture, Updater --capture): the\n"
                   "device has the captured ids and serial and answers each frame as the\n"
                   "captured device did, at the captured delays divided by --speed. The first\n"
                   "frame that differs from the captured one is a divergence: it is said, the\n"
                   "device answers nothing more, and the exit status is 1, as it is when the\n"
                   "host sent fewer frames than the capture holds. A capture without its end\n"
                   "line (the run was killed or crashed, or its disk filled up) is refused unless\n"
                   "--partial is given: then its whole lines are served, and where it was cut is\n"
                   "said.\n"
                   "--show prints a capture without serving anything: what the run was, each\n"
                   "frame as its command with its replies and their delays, the retries, how it\n"
                   "ended, and where a capture without its end line was cut. Captures are read\n"
                   "gzip-compressed (as the updater writes them) or plain, from a regular file,\n"
                   "and refused past %2 MiB of text (once inflated), %3 MiB in a line or %4\n"
                   "events: far more than a real run's.")
        .arg(QString::fromStdString(sim::FaultKindNames()))
        .arg(capture::Limits().text >> 20)
        .arg(capture::Limits().line >> 20)
        .arg(capture::Limits().events);
}

// The initial values are what an option not given on the command line means; DeviceOptions and
// ModeOptions overwrite them, and LoadReplay later replaces vid, pid and serial with the captured
// ones. Numbers are long long because sim::ParseInteger fills that type; they are narrowed only
// where the device and the model are built.
struct Options {
    long long vid = 0x1234, pid = 0x5678;
    std::vector<unsigned char> version{0x01, 0x02, 0x0A};
    long long flashBase = 0x8000, flashSize = 0x10000;
    long long latencyUs = 0;
    std::vector<sim::Fault> faults;
    std::string record, flashDump;
    std::string serial;
    bool gadget = false, noOutEndpoint = false;
    std::string replay;
    bool partial = false;
    std::string show;
    double speed = 1.0;
};

// Reads two hex digits and a dot per step of three characters. "01.02.0A" is read at positions 0,
// 3 and 6, giving 0x01, 0x02 and 0x0A, and position 9 is past the 8 characters, so the loop ends.
// Empty text succeeds with no bytes. The result is cleared first, so on failure it holds only the
// bytes read before the bad one and the previous value is gone.
bool ParseVersion(const std::string &text, std::vector<unsigned char> &bytes) {
    bytes.clear();
    for (size_t at = 0; at < text.size(); at += 3) {
        long long value = 0;
        // The added "0x" makes the two characters read as hexadecimal, so "10" is 16. The test
        // against the length lets the last pair stand without a dot after it.
        if (!sim::ParseInteger("0x" + text.substr(at, 2), value) || value > 0xFF ||
            (at + 2 < text.size() && text[at + 2] != '.'))
            return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// The options, in the order --help lists them.
void AddOptions(QCommandLineParser &parser) {
    // As in the other programs: -V is this program's version.
    const QCommandLineOption versionOption({"V", "version"}, "Displays version information.");
    // The defaults named in these help texts are prose only: the parser is given none, so an unset
    // option reads as an empty string and the working default is the one in Options. Change both
    // together.
    const QCommandLineOption vid("vid", "USB vendor id (default 0x1234).", "id");
    const QCommandLineOption pid("pid", "USB product id (default 0x5678).", "id");
    const QCommandLineOption serial("serial", "Serial number the host reads (default none).",
                                    "text");
    const QCommandLineOption version("firmware-version",
                                     "Version bytes of a start reply (default 01.02.0A).", "bytes");
    const QCommandLineOption flashBase("flash-base",
                                       "Device address of the flash (default 0x8000).", "address");
    const QCommandLineOption flashSize("flash-size", "Flash size (default 0x10000).", "bytes");
    const QCommandLineOption latency("latency-us", "Time from a frame to its reply (default 0).",
                                     "microseconds");
    const QCommandLineOption fault("fault", "A fault (see above); repeatable.", "fault");
    const QCommandLineOption record("record", "At the end: the output reports received.", "file");
    const QCommandLineOption flashDump("flash-dump", "At the end: the flash's bytes.", "file");
    // Without a value name an option is a plain flag, so the argument after it is not taken as its
    // value.
    const QCommandLineOption gadget("gadget", "Serve a USB HID gadget instead of a uhid device.");
    const QCommandLineOption noOut("no-out-endpoint",
                                   "With --gadget: no interrupt OUT endpoint; output reports "
                                   "travel as SET_REPORT requests.");
    const QCommandLineOption replay("replay", "Serve this capture instead of the model.", "file");
    const QCommandLineOption speed("speed", "With --replay: how much faster than captured (1).",
                                   "factor");
    const QCommandLineOption partial(
        "partial", "With --replay: serve a capture without its end line up to where it was cut.");
    const QCommandLineOption show("show", "Print this capture and exit; no device.", "file");
    // DeviceOptions, ModeOptions and ParseOptions look options up by these names as strings, so a
    // renamed option must be renamed there too; Qt only warns at run time about a name it does not
    // know.
    parser.addOptions({versionOption, vid, pid, serial, version, flashBase, flashSize, latency,
                       fault, record, flashDump, gadget, noOut, replay, speed, partial, show});
}

// A usage error in the form every program shares: the status to exit with.
int Usage(const QString &program, const QString &problem) {
    fputs(qPrintable(UsageError(program, problem)), stderr);
    // Status 2 means the command line or the capture file was refused; 1 is kept for failures
    // after that, such as no device, a divergence or an unwritable output.
    return 2;
}

// Hands back Usage's status so that a check can print its message and leave in one return
// statement.
int BadOption(const QString &program, const QString &name, const QString &value) {
    return Usage(program, "bad option --" + name + " " + value);
}

// The device's values: ids, flash, timing, serial and faults; -1 when all
// are good, else the usage error's status.
int DeviceOptions(const QCommandLineParser &parser, const QString &program, Options &o) {
    const auto bad = [&](const QString &name, const QString &value) {
        return BadOption(program, name, value);
    };
    // True when the option is absent, leaving the default in place, or when its text parses. False
    // therefore always means a value that was given and is bad.
    const auto number = [&](const QString &name, long long &value) {
        return !parser.isSet(name) || sim::ParseInteger(parser.value(name).toStdString(), value);
    };
    if (!number("vid", o.vid))
        return bad("vid", parser.value("vid"));
    if (!number("pid", o.pid))
        return bad("pid", parser.value("pid"));
    if (!number("flash-base", o.flashBase))
        return bad("flash-base", parser.value("flash-base"));
    // The range is tested on the stored value, so it covers the default as well. The upper bound,
    // 1 << 28, is 268435456 bytes or 256 MiB, and is itself allowed.
    if (!number("flash-size", o.flashSize) || o.flashSize <= 0 || o.flashSize > (1LL << 28))
        return bad("flash-size", parser.value("flash-size"));
    if (!number("latency-us", o.latencyUs) || o.latencyUs < 0)
        return bad("latency-us", parser.value("latency-us"));
    // The isSet test has to come first: ParseVersion empties its result, and the empty text of an
    // unset option would succeed and wipe the default version.
    if (parser.isSet("firmware-version") &&
        !ParseVersion(parser.value("firmware-version").toStdString(), o.version))
        return bad("firmware-version", parser.value("firmware-version"));
    o.serial = parser.value("serial").toStdString();
    // The length is counted in UTF-8 bytes, not characters, so a letter such as "é" takes two of
    // them.
    if (o.serial.size() > sim::UhidDevice::kMaxSerial)
        return bad("serial", parser.value("serial"));
    // values() returns every --fault in the order given, and main adds them to the model in that
    // same order.
    for (const QString &text : parser.values("fault")) {
        sim::Fault f;
        std::string error;
        if (!sim::ParseFault(text.toStdString(), f, error))
            return bad("fault", text + ": " + QString::fromStdString(error));
        o.faults.push_back(f);
    }
    return -1;
}

// How it serves (gadget, replay, show) and what it writes at the end; -1
// when they go together, else the usage error's status.
int ModeOptions(const QCommandLineParser &parser, const QString &program, Options &o) {
    o.gadget = parser.isSet("gadget");
    o.noOutEndpoint = parser.isSet("no-out-endpoint");
    if (o.noOutEndpoint && !o.gadget)
        return Usage(program, "--no-out-endpoint needs --gadget");
    o.show = parser.value("show").toStdString();
    // optionNames() lists each option found on the command line, so --show by itself gives one
    // name and "--show a --pid 1" gives two and is refused.
    if (!o.show.empty() && parser.optionNames().size() > 1)
        return Usage(program, "--show goes alone");
    o.replay = parser.value("replay").toStdString();
    o.partial = parser.isSet("partial");
    if (o.partial && o.replay.empty())
        return Usage(program, "--partial goes with --replay");
    if (parser.isSet("speed")) {
        bool ok = false;
        o.speed = parser.value("speed").toDouble(&ok);
        // Written as !(speed > 0) instead of speed <= 0 so that NaN, for which every comparison is
        // false, is refused together with zero and negative factors.
        if (!ok || !(o.speed > 0) || o.replay.empty())
            return BadOption(program, "speed", parser.value("speed"));
    }
    // Both stay empty when not given, which WriteResults takes as no file wanted.
    o.record = parser.value("record").toStdString();
    o.flashDump = parser.value("flash-dump").toStdString();
    return -1;
}

// -1 for options to run with; else the status to exit with once help, the
// version or a usage error has been printed.
int ParseOptions(const QStringList &arguments, Options &o) {
    const QString program = ProgramName(arguments.value(0), "updater-sim");
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    const QCommandLineOption helpOption = parser.addHelpOption();
    AddOptions(parser);
    // parse() reports failure through its result, where process() would print and exit by itself.
    // That lets help and version be answered first, even when another argument is wrong, and gives
    // errors the shared form.
    const bool parsed = parser.parse(arguments);
    // The option returned by addHelpOption() does not cover --help-all, which is asked for by
    // name.
    if (parser.isSet(helpOption) || parser.isSet("help-all")) {
        // The usage line names the program as it was called, without its folder.
        const QString calledAs = arguments.value(0);
        // Qt starts the usage line with the first argument as typed, so "Usage:
        // ./build/updater-sim" becomes "Usage: updater-sim".
        fputs(qPrintable(parser.helpText().replace("Usage: " + calledAs,
                                                   "Usage: " + QFileInfo(calledAs).fileName())),
              stdout);
        return 0;
    }
    if (parser.isSet("version")) {
        printf("updater-sim %s\n", UPDATER_VERSION);
        return 0;
    }
    if (!parsed)
        return Usage(program, ParserProblem(parser, arguments));
    if (!parser.positionalArguments().isEmpty())
        return Usage(program, "unexpected argument '" + parser.positionalArguments().first() + "'");
    // Zero is a real exit status, as for --help, so "carry on" has to be -1 and the test is for >=
    // 0.
    if (const int status = DeviceOptions(parser, program, o); status >= 0)
        return status;
    return ModeOptions(parser, program, o);
}

// --show: the capture as text on standard output, no device.
int ShowCapture(const std::string &path) {
    capture::Capture captured;
    capture::Cut cut;
    std::string problem;
    // Passing the address of cut accepts a capture without its end line, so it is shown up to the
    // cut instead of being refused.
    if (!capture::Load(path, captured, problem, &cut)) {
        fprintf(stderr, "updater-sim: %s\n", problem.c_str());
        return 2;
    }
    // By length: the text is escaped, but a short write must not pass for the whole.
    const bool shown = capture::Show(captured, cut, [](const std::string &piece) {
        return fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
    });
    // Output is buffered, so a full disk may only come to light at the flush; without it the
    // status could be 0 for text that was never written.
    if (shown && fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    fprintf(stderr, "updater-sim: standard output cannot be written: %s\n", strerror(errno));
    return 1;
}

// --replay: loads the capture, whose ids and serial the device takes; -1 to
// serve it, else the status to exit with.
int LoadReplay(Options &options, capture::Capture &captured, capture::Cut &cut) {
    std::string problem;
    // The null pointer is what makes a capture without its end line an error; only --partial
    // supplies somewhere to record the cut.
    if (!capture::Load(options.replay, captured, problem, options.partial ? &cut : nullptr)) {
        // Read again, a cut allowed, only to say whether --partial would serve it.
        capture::Capture scratch;
        capture::Cut partial;
        std::string ignored;
        // With --partial the first load already allowed a cut, so its failure has another cause
        // and a second read would tell nothing new.
        const bool servable =
            !options.partial && capture::Load(options.replay, scratch, ignored, &partial);
        fprintf(stderr, "updater-sim: %s%s\n", problem.c_str(),
                servable ? "; --partial replays it up to the cut" : "");
        return 2;
    }
    if (cut.cut)
        fprintf(stderr, "updater-sim: %s: %s\n", Escaped(options.replay).c_str(),
                cut.Text().c_str());
    // From here on the captured identity replaces any --vid, --pid or --serial given on the
    // command line.
    options.vid = captured.header.vid;
    options.pid = captured.header.pid;
    // A captured serial that is too long is shortened to fit, unlike one from --serial, which
    // DeviceOptions refuses.
    options.serial = captured.header.serial.substr(0, sim::UhidDevice::kMaxSerial);
    return -1;
}

// SIGINT and SIGTERM, blocked, as a descriptor the serving loop polls.
int StopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking is required for the descriptor to work: an unblocked SIGINT or SIGTERM would take
    // its default action and end the process before the device is removed and the results are
    // written.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    return signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

// The uhid device or gadget, plugged in and said; null once the reason is said.
std::unique_ptr<sim::KernelDevice> Plug(const Options &options) {
    char name[64];
    // The ids are padded to at least four hex digits, so 0x12 shows as 0012. Even two full
    // 16-digit values need only 12 + 16 + 1 + 16 characters and the terminator, 46 bytes of the
    // 64.
    snprintf(name, sizeof name, "updater-sim %04llx:%04llx", options.vid, options.pid);
    std::string error;
    std::unique_ptr<sim::KernelDevice> device =
        sim::PlugKernelDevice(options.gadget,
                              {int(options.vid), int(options.pid), "updater-sim", name,
                               options.serial, options.noOutEndpoint},
                              error);
    if (!device) {
        fprintf(stderr, "updater-sim: %s\n", error.c_str());
        return nullptr;
    }
    fprintf(stderr, "updater-sim: serving %04llx:%04llx %s\n", options.vid, options.pid,
            device->Where().c_str());
    return device;
}

// How a replay went, said; the status to exit with.
int ReplayStatus(const sim::CaptureReplay &replay, const capture::Cut &cut) {
    int status = 0;
    // A divergence is tested first because the device stops answering after it, so frames left
    // over are then a consequence and not the thing to report.
    if (const auto divergence = replay.divergence()) {
        fprintf(stderr, "updater-sim: divergence: %s\n", divergence->Text().c_str());
        status = 1;
    } else if (replay.framesLeft() > 0) {
        fprintf(stderr, "updater-sim: the host sent %zu frames fewer than the capture\n",
                replay.framesLeft());
        status = 1;
    } else {
        fprintf(stderr, "updater-sim: the host sent every captured frame\n");
    }
    // Frames past the cut are reported but leave the status alone, since a cut capture holds no
    // answers to compare them with.
    if (cut.cut)
        fprintf(stderr, "updater-sim: and %zu past the cut, which went unanswered\n",
                replay.framesPastCut());
    return status;
}

// --record and --flash-dump, once serving is over.
void WriteResults(const Options &options, const std::vector<std::string> &record,
                  const sim::DeviceModel &model) {
    if (!options.record.empty()) {
        if (FILE *f = fopen(options.record.c_str(), "w")) {
            for (const std::string &line : record)
                fprintf(f, "%s\n", line.c_str());
            fclose(f);
        }
    }
    if (!options.flashDump.empty()) {
        // Opened as binary because these are the raw flash bytes, from the flash base onward, with
        // no header or formatting.
        if (FILE *f = fopen(options.flashDump.c_str(), "wb")) {
            fwrite(model.flash().data(), 1, model.flash().size(), f);
            fclose(f);
        }
    }
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    Options options;
    if (const int status = ParseOptions(app.arguments(), options); status >= 0)
        return status;
    if (!options.show.empty())
        return ShowCapture(options.show);
    capture::Capture captured;
    capture::Cut cut;
    // Must run before Plug, which takes the ids and serial that LoadReplay puts into options.
    if (!options.replay.empty())
        if (const int status = LoadReplay(options, captured, cut); status >= 0)
            return status;

    // The signals are blocked before the device is plugged in, so a stop request that arrives
    // during the plugging stays pending on the descriptor until the serving loop reads it.
    const int sfd = StopSignals();
    std::unique_ptr<sim::KernelDevice> device = Plug(options);
    if (!device)
        return 1;
    // Built under --replay too, because WriteResults takes a model, but the replay is then what
    // gets served, so the faults and flash options do not shape the answers.
    sim::DeviceModel model(static_cast<uint32_t>(options.flashBase),
                           static_cast<uint32_t>(options.flashSize), options.version);
    for (const sim::Fault &f : options.faults)
        model.AddFault(f);
    // Without --replay this is made from an empty capture and is neither served nor asked for a
    // status.
    sim::CaptureReplay replay(captured, options.speed, cut.cut);
    // Serve returns once serving has ended, with the lines for --record. The latency goes only to
    // the model; a replay has its own captured delays, scaled by the speed.
    const std::vector<std::string> record =
        options.replay.empty()
            ? sim::Serve(*device, model, sfd, std::chrono::microseconds(options.latencyUs))
            : sim::Serve(*device, replay, sfd);
    device.reset(); // a gadget goes before the files are written
    // The status is settled before the files are written but returned after, so a replay that
    // diverged still leaves its record behind.
    const int status = options.replay.empty() ? 0 : ReplayStatus(replay, cut);
    WriteResults(options, record, model);
    return status;
}
