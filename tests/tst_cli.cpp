// SPDX-License-Identifier: MIT
// updater-cli in-process against simulated devices: device choice, parallel
// updates, waiting, station mode, interrupts and the three output forms.
// Several channels on several threads: run under ThreadSanitizer too.
#include "CliDriver.h"
#include "Fixtures.h"
#include "NotifySocket.h"
#include "PairCases.h"
#include "SimDevices.h"
#include "SmallDisk.h"
#include "cli/Cli.h"
#include "cli/ExitStatus.h"
#include "protocol/Frames.h"
#include "sim/SimHidBackend.h"
#include "station/Choice.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

using Bytes = std::vector<unsigned char>;

namespace {

// Two sections, 7 data blocks.
UpdaterConfig Config(int secondSize = 64) {
    // Blocks are 16 bytes, so the first section's 48 bytes make 3 and the default 64 make 4: 7 in
    // all. Tests that need time in the middle of a download pass 1552, which gives 97 + 3 = 100
    // blocks.
    return SampleConfig({Section(0, 48, 0x8000, 2), Section(48, secondSize, 0x9000, 1)},
                        48 + secondSize);
}

// One command run with its bundle, simulated devices and captured output. Member order matters:
// cli is built on backend, so backend has to come first, and script is declared last so that it is
// destroyed first and can't fire a step while the other members go away.
struct Rig {
    // The image is generated from the same config that describes it, and both are kept so that
    // Updated() can later compare a device's flash with what the bundle holds. Tests that change
    // either one must write the bundle again before Run.
    explicit Rig(const UpdaterConfig &c = Config()) : config(c), image(SampleImage(c)) {
        // 01.03.01 differs from the 01.02.0A that Plug gives a device by default. With equal
        // versions the command would skip the device, and tests that expect a download would see
        // none.
        SetImageVersion(config, image, {1, 3, 1});
        WriteBundle(config, image);
        // Short enough for tests that rely on polling to finish quickly. Tests that must prove
        // polling is not involved raise it to an hour.
        env.settings.pollInterval = std::chrono::milliseconds(20);
    }
    // Neither WriteBundle nor ClearBundle is told which rig it serves, so keep one Rig alive at a
    // time, as refusedPair does by building a new one on each pass of its loop.
    ~Rig() { ClearBundle(); }

    // serial, or "serial@port" for a device with a USB port.
    std::shared_ptr<sim::SimDevice> Plug(const QString &serialAtPort = QString(),
                                         const Bytes &version = {1, 2, 0x0A},
                                         const std::string &path = {}) {
        // "A@1-1" gives serial A and port 1-1, "@1-2.3" a blank serial with a port, and a plain
        // "A" an empty port, because section() returns an empty string for a part that isn't
        // there. With no path given, nodes are called sim0, sim1 and so on in the order plugged.
        devices.push_back(PlugFor(backend, config,
                                  PlugOptions()
                                      .Serial(serialAtPort.section('@', 0, 0).toStdString())
                                      .Port(serialAtPort.section('@', 1).toStdString())
                                      .Node(path)
                                      .Version(version)));
        // The position in devices matches the number in the node's name as long as no path was
        // passed; stationUnitSwappedAtOneNode passes one, so its second device sits at index 1 but
        // at node sim0.
        return devices.back();
    }

    // The version the image installs.
    void SetVersion(const Bytes &version) {
        // Changes the config and image in memory as well as the written bundle, so Updated() goes
        // on comparing with what the run installs. Call it before Run.
        SetImageVersion(config, image, version);
        WriteBundle(config, image);
    }

    // Blocks until the command ends and returns its exit status, so timers and During() steps have
    // to be set up before the call. The output buffers are not emptied between calls:
    // hostileDeviceStrings runs twice and finds the lines of both runs.
    int Run(const QStringList &args) { return cli.Run(args); }

    // Output lines with the times made constant ("T s").
    static QStringList Lines(const QBuffer &buffer) {
        // Replaces only times with exactly one decimal: "completed in 0.3 s:" becomes "completed
        // in T s:", while the "0.05 s" that stationWithoutEvents expects stays as it is. Blank
        // lines are dropped, so an index into the list is not a line number of the raw output.
        QString text = QString::fromUtf8(buffer.data());
        text.replace(QRegularExpression("\\b\\d+\\.\\d s\\b"), "T s");
        return text.split('\n', Qt::SkipEmptyParts);
    }
    // Splits the whole buffer anew on each call, so a During() step can use it to watch results
    // arrive while the command is still running.
    QStringList Out() const { return Lines(out); }
    QStringList Err() const { return Lines(err); }

    // Both halves are needed. A skipped device reaches mode End without holding the image, and one
    // stopped before the end command could hold blocks without having left upgrade mode; neither
    // counts as updated.
    bool Updated(const sim::SimDevice &device) const {
        // FlashDiffers describes the first mismatch it reports as text, so an empty string means
        // that the flash equals the image.
        return FlashDiffers(device, config, image).isEmpty() &&
               device.mode() == sim::DeviceModel::Mode::End;
    }

    // Runs step every 5 ms while RunCli's loop runs.
    void During(std::function<void()> step) {
        // The timer fires only once an event loop runs, which is inside Run. Steps therefore run
        // on the test's own thread, between the loop's other events. Whatever a step captures by
        // reference must live until Run returns, and a second call would add a step and leave the
        // first one connected.
        script.setInterval(5);
        QObject::connect(&script, &QTimer::timeout, step);
        script.start();
    }

    // What the written bundle was made from. Editing it alone changes nothing for the command:
    // versions() alters a section and then calls WriteBundle itself.
    UpdaterConfig config;
    CBinBuffer image;
    // Lets tests decide whether plugging is reported by events, and counts enumerations, by which
    // the station test knows that the station has looked again.
    sim::SimHidBackend backend;
    std::vector<std::shared_ptr<sim::SimDevice>> devices;
    // Takes the backend in place of real USB devices. The four references below are shorthand for
    // members of this object, so they must stay declared after it.
    CliDriver cli{backend};
    cli::Environment &env = cli.env;
    QBuffer &out = cli.out;
    QBuffer &err = cli.err;
    // Raise() on this stands in for a real signal, so a test can send SIGINT or SIGTERM at an
    // exact point without the test process being hit by it.
    station::Interrupts &interrupts = cli.interrupts;
    QTimer script;
};

// Standard output read by `head -n 1`: the first write goes through, every
// later one fails, as writes to a pipe without a reader do.
class GoneReader : public QIODevice {
public:
    // QIODevice::write refuses a device that isn't open for writing before it ever reaches
    // writeData, so the open has to happen here or nothing would be counted.
    GoneReader() { open(QIODevice::WriteOnly); }
    int refused = 0; // writes tried after the reader left

protected:
    // Pure virtual in QIODevice, so it has to exist; the device is open for writing only and has
    // nothing to read.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override {
        // The first call takes the whole buffer whatever its size, so the line that "head" would
        // have printed is never cut in two.
        if (!m_bRead) {
            m_bRead = true;
            return size;
        }
        // -1 is how a QIODevice reports a failed write. The counter lets readerGone check that the
        // command stops after one failure and doesn't retry for each later line.
        ++refused;
        return -1;
    }

private:
    // Set by the first accepted write and never cleared: once the reader has left it doesn't come
    // back.
    bool m_bRead = false;
};

// Counts the frames a device received that carry this command. Repeats count separately, so two
// erases mean that two updates were begun on the device.
int Count(const std::vector<Bytes> &frames, frames::Command command) {
    return int(std::count_if(frames.begin(), frames.end(), [command](const Bytes &f) {
        // The command is the third byte; versions() finds the end command's 0xC3 at the same
        // place. The size check keeps shorter frames from being read past their end.
        return f.size() > 2 && f[2] == static_cast<unsigned char>(command);
    }));
}

// The version here is the one the simulated device reports, not the one installed: it keeps
// answering 01.02.0A after an update with the 01.03.01 image. Tests that plug the default device
// can thus share this text whatever image they use.
const QString kDone = "Update complete, new version is FW v01.02.0A";

// "01.02.0A" as bytes.
Bytes VersionOf(const QString &text) {
    // Parts are read as hexadecimal, so "0A" becomes 10 and "01.02.0A" becomes {1, 2, 10}. A part
    // that isn't hexadecimal turns into 0 without complaint, which is why versions() handles
    // "outside" before calling this.
    Bytes bytes;
    for (const QString &byte : text.split('.'))
        bytes.push_back(static_cast<unsigned char>(byte.toUInt(nullptr, 16)));
    return bytes;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot X_data fills the table from which X is run
// once per row. Tests that run the command build a Rig of their own, so devices, faults and output
// don't carry over from one row to the next.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    // Rows stream their values in the order of these columns, and runs() fetches them by name and
    // type; a column added here needs a value in each row at the same position. Expected lines are
    // whole lines, matched after the times were replaced by "T s".
    void runs_data() {
        QTest::addColumn<QStringList>("serials"); // devices plugged, in order
        QTest::addColumn<int>("refusing");        // refuses a block every time; -1 none
        QTest::addColumn<int>("locked");          // cannot be opened; -1 none
        QTest::addColumn<QStringList>("args");
        // The exit status: 0 completed or skipped, 1 a device failed, 2 usage or an unclear
        // choice, 3 bundle refused, 4 no device, 130 stopped by a signal.
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("contacted"); // devices that received frames
        QTest::addColumn<QList<int>>("updated");   // devices whose flash holds the image
        QTest::addColumn<QStringList>("outLines"); // among the lines of standard output
        QTest::addColumn<QStringList>("errLines"); // among the lines of standard error
        // arg() fills the lowest numbered marker first, so the node's number has to be passed
        // before the serial: listed.arg(0).arg("A") gives sim0 with serial "A".
        const QString listed =
            "  sim%1  port -  serial \"%2\"  manufacturer \"Updater\"  product \"Simulated "
            "device\"";
        const QString noDevice = "Can't find device, Please connect device!";

        // A device with a blank serial is named SIM-sim0 in its result line. With a single device
        // the log lines stand bare; with several, as in the rows with --all, they start with the
        // node, as in "sim2: ".
        QTest::newRow("one device")
            << QStringList{""} << -1 << -1 << QStringList{"update"} << 0 << QList<int>{0}
            << QList<int>{0}
            << QStringList{"Current version : v01.02.0A",
                           "finishing: waiting for the device to restart", kDone,
                           "sim0 [SIM-sim0] completed in T s: " + kDone}
            << QStringList{};
        // An unclear choice is a usage error, status 2, and is settled before anything is opened:
        // neither device may have received a frame.
        QTest::newRow("two without a choice: refused with the list")
            << QStringList{"A", "B"} << -1 << -1 << QStringList{"update"} << 2 << QList<int>{}
            << QList<int>{} << QStringList{}
            << QStringList{listed.arg(0).arg("A"), listed.arg(1).arg("B"),
                           "2 devices match: choose with --device PATH or --serial S, or take "
                           "them all with --all"};
        // One failure makes the status 1, yet the other three must complete. The refused address
        // 0x9010 is one 16-byte block after the second section's start at 0x9000, so the message
        // says index 1: the index counts within the section, not over the fifth block of the whole
        // download.
        QTest::newRow("--all on four, one refusing a block")
            << QStringList{"A", "B", "C", "D"} << 2 << -1 << QStringList{"update", "--all"} << 1
            << QList<int>{0, 1, 2, 3} << QList<int>{0, 1, 3}
            << QStringList{"sim2: Can't write data(1049)",
                           "sim2: Failed data block: index 1, device address 0x00009010",
                           "sim2: Device Download Data Error(1087)",
                           "sim2 [C] failed after T s: Device Download Data Error(1087)",
                           "sim3 [D] completed in T s: " + kDone,
                           "sim1: " + kDone,
                           "Summary: 3 completed, 1 failed"}
            << QStringList{};
        // C and A are plugged as well, and must be left without a single frame.
        QTest::newRow("--serial picks the right one")
            << QStringList{"A", "B", "C"} << -1 << -1 << QStringList{"update", "--serial", "B"} << 0
            << QList<int>{1} << QList<int>{1} << QStringList{"sim1 [B] completed in T s: " + kDone}
            << QStringList{};
        // Two named serials are a clear choice, so no --all is needed. The summary line appears
        // because more than one device ran.
        QTest::newRow("--serial twice")
            << QStringList{"A", "B", "C"} << -1 << -1
            << QStringList{"update", "--serial", "C", "--serial", "A"} << 0 << QList<int>{0, 2}
            << QList<int>{0, 2} << QStringList{"Summary: 2 completed, 0 failed"} << QStringList{};
        // Port 1-2.3 belongs to a device with a blank serial, which --serial could not name. A
        // known port also shows up in the result line.
        QTest::newRow("--port picks by USB port")
            << QStringList{"A@1-1", "@1-2.3", "C@1-4"} << -1 << -1
            << QStringList{"update", "--port", "1-2.3", "--port", "1-4"} << 0 << QList<int>{1, 2}
            << QList<int>{1, 2}
            << QStringList{"sim1 [SIM-sim1] at port 1-2.3 completed in T s: " + kDone,
                           "sim2 [C] at port 1-4 completed in T s: " + kDone}
            << QStringList{};
        // Nothing is updated just because something else is plugged in. The ports that do hold a
        // matching device are listed, so that a mistyped one can be corrected.
        QTest::newRow("--port that nothing is at: the ports present")
            << QStringList{"A@1-1", "B@1-4"} << -1 << -1 << QStringList{"update", "--port", "2-1"}
            << 4 << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"No matching device at USB port 2-1",
                           "USB ports with a matching device: 1-1, 1-4", noDevice};
        QTest::newRow("--device picks by path")
            << QStringList{"A", "B"} << -1 << -1 << QStringList{"update", "--device", "sim1"} << 0
            << QList<int>{1} << QList<int>{1} << QStringList{} << QStringList{};
        // A named device that is absent gives status 4, as if nothing were plugged in, even though
        // A is there; A must not be taken in its place.
        QTest::newRow("--serial that nothing has")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--serial", "X"} << 4
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"No matching device with serial X", noDevice};
        QTest::newRow("no device") << QStringList{} << -1 << -1 << QStringList{"update"} << 4
                                   << QList<int>{} << QList<int>{} << QStringList{}
                                   << QStringList{"No device with USB ids 1234:5678", noDevice};
        // Running out of time ends with the same status and final line as finding nothing at once,
        // on standard error, while the waiting line goes to standard output.
        QTest::newRow("--wait gives up")
            << QStringList{} << -1 << -1 << QStringList{"update", "--wait=0.1"} << 4 << QList<int>{}
            << QList<int>{} << QStringList{"Waiting for a device with USB ids 1234:5678..."}
            << QStringList{noDevice};
        // The value of --wait may be left out, so both ways of writing it, with "=" and as a
        // separate word, have to be recognised and behave alike.
        QTest::newRow("--wait SECONDS gives up")
            << QStringList{} << -1 << -1 << QStringList{"update", "--wait", "0.1"} << 4
            << QList<int>{} << QList<int>{}
            << QStringList{"Waiting for a device with USB ids 1234:5678..."}
            << QStringList{noDevice};
        // -v and -V differ only in case; mixing them up would print a version and update nothing.
        QTest::newRow("-v is verbose, not the version")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "-v"} << 0 << QList<int>{0}
            << QList<int>{0} << QStringList{"sim0 [A] completed in T s: " + kDone} << QStringList{};
        QTest::newRow("-V is the version")
            << QStringList{} << -1 << -1 << QStringList{"-V"} << 0 << QList<int>{} << QList<int>{}
            << QStringList{"updater-cli " UPDATER_VERSION} << QStringList{};
        // The version command talks to the devices, so both are contacted, but it writes no image:
        // the list of updated devices stays empty.
        QTest::newRow("version on two")
            << QStringList{"A", "B"} << -1 << -1 << QStringList{"version", "--all"} << 0
            << QList<int>{0, 1} << QList<int>{}
            << QStringList{"sim0: Current version : v01.02.0A",
                           "sim1 [B] completed in T s: Current version : v01.02.0A; this update "
                           "installs v01.03.01"}
            << QStringList{};
        // The device was found, so this is a failed run with status 1 and not the 4 of a missing
        // device. The open fails before any frame goes out, so it counts as not contacted.
        QTest::newRow("a device that cannot be opened")
            << QStringList{"A"} << -1 << 0 << QStringList{"update"} << 1 << QList<int>{}
            << QList<int>{}
            << QStringList{"Can't find device",
                           "Can't open sim0: Permission denied (see the udev rule: "
                           "updater-bundle udev-rule)",
                           "sim0 [A] failed after T s: " + noDevice}
            << QStringList{};
        // list only reports, so a device that can't be opened doesn't change its status of 0.
        // mid(2) cuts the two spaces of indentation that the template carries for the refusal's
        // list.
        QTest::newRow("list")
            << QStringList{"A", "B"} << -1 << 1 << QStringList{"list"} << 0 << QList<int>{}
            << QList<int>{}
            << QStringList{listed.arg(0).arg("A").mid(2) + "  can be opened",
                           listed.arg(1).arg("B").mid(2) +
                               "  Can't open sim1: Permission denied (see the udev rule: "
                               "updater-bundle udev-rule)"}
            << QStringList{};
        // A folder without the pair: the update is damaged, not the user's typing.
        QTest::newRow("pair refused")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--bundle", QDir::rootPath()}
            << 3 << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"Can't verify meta data, this updater is damage!"};
        // A path that doesn't exist is the user's mistake, status 2; a folder that exists but
        // holds no valid pair is status 3, as in the row above.
        QTest::newRow("usage: --bundle that does not exist")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--bundle", "/nonexistent"}
            << 2 << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --bundle '/nonexistent': no such file or folder",
                           "Try 'updater-cli --help'."};
        // The test program itself serves as a file that is sure to exist and isn't a folder. The
        // --log-dir and --capture rows use it in the same way.
        QTest::newRow("usage: --bundle that is a file")
            << QStringList{"A"} << -1 << -1
            << QStringList{"update", "--bundle", QCoreApplication::applicationFilePath()} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --bundle '" + QCoreApplication::applicationFilePath() +
                           "': a file, not a folder"};
        QTest::newRow("usage: --log-dir that is a file")
            << QStringList{"A"} << -1 << -1
            << QStringList{"update", "--log-dir", QCoreApplication::applicationFilePath()} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --log-dir '" + QCoreApplication::applicationFilePath() +
                           "': a file, not a folder"};
        QTest::newRow("usage: --capture that is a file")
            << QStringList{"A"} << -1 << -1
            << QStringList{"update", "--capture", QCoreApplication::applicationFilePath()} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --capture '" + QCoreApplication::applicationFilePath() +
                           "': a file, not a folder"};
        // After --wait a word that is neither a number nor a command is an error. Taking it for
        // "no value given" would make the command wait on a typing mistake.
        QTest::newRow("usage: --wait with a word")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--wait", "abc"} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --wait takes a number of seconds, not 'abc'"};
        // Qt converts "nan" to a double successfully, so a check that the conversion worked would
        // let it through; as a time limit it would compare false with everything.
        QTest::newRow("usage: --wait=nan")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--wait=nan"} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --wait takes a number of seconds, not 'nan'"};
        // The word after --wait is the command here and must not be swallowed as the number of
        // seconds.
        QTest::newRow("--wait before the command")
            << QStringList{"A"} << -1 << -1 << QStringList{"--wait", "update"} << 0 << QList<int>{0}
            << QList<int>{0} << QStringList{"sim0 [A] completed in T s: " + kDone} << QStringList{};
        // Refused although A is plugged in and would match both options: the two contradict each
        // other, and the choice is not guessed.
        QTest::newRow("usage: --all with --serial")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--all", "--serial", "A"} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --all takes every device: it goes with none of "
                           "--device, --serial, --port"};
        // A station goes on updating whatever is plugged in, which makes no sense for a command
        // that only reads versions.
        QTest::newRow("usage: --station with version")
            << QStringList{"A"} << -1 << -1 << QStringList{"version", "--station"} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: --station goes with update alone: it takes every device "
                           "that appears"};
        // Options as typed: Qt's own message drops the dashes.
        QTest::newRow("usage: unknown option")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--frobnicate"} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: unknown option '--frobnicate'",
                           "Try 'updater-cli --help'."};
        // The value is cut off in the message, so the option is named just as in the row without
        // one.
        QTest::newRow("usage: unknown option with a value")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "--frobnicate=1"} << 2
            << QList<int>{} << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: unknown option '--frobnicate'",
                           "Try 'updater-cli --help'."};
        QTest::newRow("usage: unknown short option")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "-x"} << 2 << QList<int>{}
            << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: unknown option '-x'", "Try 'updater-cli --help'."};
        // Short options may be joined. q is known and x isn't, so the message names the letter at
        // fault and the group it was typed in.
        QTest::newRow("usage: unknown short option among known ones")
            << QStringList{"A"} << -1 << -1 << QStringList{"update", "-qx"} << 2 << QList<int>{}
            << QList<int>{} << QStringList{}
            << QStringList{"updater-cli: unknown option '-x' in '-qx'",
                           "Try 'updater-cli --help'."};
        // These are lines from the middle of wrapped text, compared whole. Rewording the help can
        // move a line break and fail this row although nothing is missing.
        QTest::newRow("--help: every way to choose devices, and what SIGTERM does")
            << QStringList{} << -1 << -1 << QStringList{"--help"} << 0 << QList<int>{}
            << QList<int>{}
            << QStringList{"--serial or --port, or take them all with --all. Several devices are "
                           "updated in",
                           "SIGTERM stops as that second Ctrl-C does, without the warning."}
            << QStringList{};
        // The text for status 2 continues on a second line, so its first ends in "--log-dir or".
        // exitStatusSection checks the full wrapping; this row checks that the section is part of
        // --help.
        QTest::newRow("--help names the exit statuses")
            << QStringList{} << -1 << -1 << QStringList{"--help"} << 0 << QList<int>{}
            << QList<int>{}
            << QStringList{"  0    every chosen device completed or was skipped",
                           "  1    a device failed, or a record or capture could not be written",
                           "  2    usage error, several devices match and none was chosen, or "
                           "--log-dir or",
                           "  3    Updater.xml and Updater.bin were refused",
                           "  4    no matching device (within the time given to --wait)",
                           "  130  stopped by SIGINT or SIGTERM"}
            << QStringList{};
    }
    // Plugs the row's devices, arms its fault, runs the command once and then checks status,
    // output and what happened to the devices, including those that should have been left alone.
    void runs() {
        QFETCH(QStringList, serials);
        QFETCH(int, refusing);
        QFETCH(int, locked);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QList<int>, contacted);
        QFETCH(QList<int>, updated);
        QFETCH(QStringList, outLines);
        QFETCH(QStringList, errLines);
        Rig rig;
        for (const QString &serial : serials)
            rig.Plug(serial);
        // 0x9010 lies in the second section, so the device has already been erased and has taken
        // four blocks when it starts to refuse. The fault has no count and holds for the retries
        // too.
        if (refusing >= 0)
            rig.devices[size_t(refusing)]->AddFault(
                sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        if (locked >= 0)
            rig.devices[size_t(locked)]->SetOpenError("Permission denied");

        // The status comes first: if it is wrong the test stops here, before the more detailed
        // checks that would fail as a consequence.
        QCOMPARE(rig.Run(args), status);
        const QStringList out = rig.Out(), err = rig.Err();
        // QStringList::contains compares whole lines, so extra text on an expected line fails as
        // well. On failure the full output is printed after the missing line.
        for (const QString &line : outLines)
            QVERIFY2(out.contains(line), qPrintable(line + "\n---\n" + out.join('\n')));
        for (const QString &line : errLines)
            QVERIFY2(err.contains(line), qPrintable(line + "\n---\n" + err.join('\n')));
        // Checked in both directions: a listed device must have been contacted or updated, and an
        // unlisted one must not. A connection still open here would mean that the run left without
        // closing its device.
        for (int i = 0; i < int(rig.devices.size()); ++i) {
            const auto &device = *rig.devices[size_t(i)];
            QCOMPARE(!device.frames().empty(), contacted.contains(i));
            QCOMPARE(rig.Updated(device), updated.contains(i));
            QCOMPARE(device.openConnections(), 0);
        }
        // Not a terminal: plain lines, never a control character.
        const QByteArray all = rig.out.data() + rig.err.data();
        QVERIFY(!all.contains('\r') && !all.contains('\x1b'));
    }

    // The device's version against the image's: equal is skipped (and sent
    // back to its firmware) unless --force; anything else is updated.
    void versions_data() {
        QTest::addColumn<QString>("image"); // its version; "outside": its bytes lie outside it
        QTest::addColumn<QStringList>("devices"); // the version each reports
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        // The erase command marks the point where an update really begins, so its absence proves
        // that a skipped device kept its firmware.
        QTest::addColumn<QList<int>>("erased"); // devices sent the erase command
        QTest::addColumn<QList<int>>("ended");  // devices out of upgrade mode at the end
        QTest::addColumn<QStringList>("outLines");
        const QString skipped =
            "Skipped: the device already runs v01.02.0A, the version this update installs";
        // Reading the version has put the device in upgrade mode, so skipping must still send the
        // end command. Hence nothing is erased but device 0 has ended.
        QTest::newRow("equal: skipped, and back in its firmware")
            << "01.02.0A" << QStringList{"01.02.0A"} << QStringList{"update"} << 0 << QList<int>{}
            << QList<int>{0}
            << QStringList{"This update installs v01.02.0A",
                           "Left upgrade mode: the device runs its firmware again",
                           "sim0 [A] skipped after T s: " + skipped};
        // Same versions as in the row above; only --force turns the skip into a full update.
        QTest::newRow("equal with --force: updated")
            << "01.02.0A" << QStringList{"01.02.0A"} << QStringList{"update", "--force"} << 0
            << QList<int>{0} << QList<int>{0} << QStringList{"sim0 [A] completed in T s: " + kDone};
        QTest::newRow("different: updated")
            << "01.03.01" << QStringList{"01.02.0A"} << QStringList{"update"} << 0 << QList<int>{0}
            << QList<int>{0}
            << QStringList{"This update installs v01.03.01", "sim0 [A] completed in T s: " + kDone};
        // The devices differ in the last byte, 09 against 0A. Only the first is erased, both leave
        // upgrade mode, and the status stays 0 because a skip isn't a failure.
        QTest::newRow("--all, one equal: counted as skipped")
            << "01.02.0A" << QStringList{"01.02.09", "01.02.0A"} << QStringList{"update", "--all"}
            << 0 << QList<int>{0} << QList<int>{0, 1}
            << QStringList{"sim1 [B] skipped after T s: " + skipped,
                           "Summary: 1 completed, 0 failed, 1 skipped"};
        // The device's version cannot be compared with an unknown one.
        QTest::newRow("image's version unknown: updated")
            << "outside" << QStringList{"01.02.0A"} << QStringList{"update"} << 0 << QList<int>{0}
            << QList<int>{0}
            << QStringList{
                   "This update's version is unknown: its version bytes lie outside the image",
                   "sim0 [A] completed in T s: " + kDone};
        // The second device already runs the image's version, yet it is reported as completed and
        // not skipped: the version command has no update to skip.
        QTest::newRow("version leaves upgrade mode")
            << "01.03.01" << QStringList{"01.02.0A", "01.03.01"} << QStringList{"version", "--all"}
            << 0 << QList<int>{} << QList<int>{0, 1}
            << QStringList{"sim0 [A] completed in T s: Current version : v01.02.0A; this update "
                           "installs v01.03.01",
                           "sim1 [B] completed in T s: Current version : v01.03.01; this update "
                           "installs v01.03.01"};
        // list doesn't enter upgrade mode, so there is nothing to end, and the image's version is
        // read from the bundle alone.
        QTest::newRow("list names the image's version")
            << "01.03.01" << QStringList{"01.02.0A"} << QStringList{"list"} << 0 << QList<int>{}
            << QList<int>{} << QStringList{"This update installs v01.03.01"};
    }
    // Compares three things per device with the row: whether it was erased, whether it left
    // upgrade mode, and whether it holds the image, which must go together with the erase.
    void versions() {
        QFETCH(QString, image);
        QFETCH(QStringList, devices);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QList<int>, erased);
        QFETCH(QList<int>, ended);
        QFETCH(QStringList, outLines);
        Rig rig;
        // Moves the second section's version address far beyond the 112 bytes of the image. The
        // constructor has already written a bundle with the old address, so it has to be written
        // again.
        if (image == "outside") {
            rig.config.m_vecSections[1].verAddr = 0x7ffffff0;
            WriteBundle(rig.config, rig.image);
        } else {
            rig.SetVersion(VersionOf(image));
        }
        // Serials follow the row's order, A for the first device and B for the second, matching
        // the names in the expected lines.
        for (int i = 0; i < devices.size(); ++i)
            rig.Plug(QString(QChar('A' + i)), VersionOf(devices[i]));

        QCOMPARE(rig.Run(args), status);
        const QStringList out = rig.Out();
        for (const QString &line : outLines)
            QVERIFY2(out.contains(line), qPrintable(line + "\n---\n" + out.join('\n')));
        for (int i = 0; i < devices.size(); ++i) {
            const auto &device = *rig.devices[size_t(i)];
            // Asks only whether an erase was sent, not how many.
            QCOMPARE(Count(device.frames(), frames::Command::Erase) > 0, erased.contains(i));
            QCOMPARE(device.mode() == sim::DeviceModel::Mode::End, ended.contains(i));
            // The end command must be the last thing the device heard: a frame after it would
            // reach a device that is already restarting into its firmware. back() is sound here
            // since a device in mode End has received frames.
            if (ended.contains(i))
                QCOMPARE(device.frames().back().at(2), static_cast<unsigned char>(0xC3));
            // An erased device must hold the complete image at the end; one that wasn't erased
            // must not hold it, so a skip that wrote blocks would be noticed.
            QCOMPARE(rig.Updated(device), erased.contains(i));
        }
    }

    // version's end command refused: the device stays in upgrade mode, and
    // the run says so with the end command's final message.
    void versionEndRefused() {
        // 0xC3 is the end command, and the fault names neither an address nor a count. Reading the
        // version works, yet the run counts as failed with status 1, because the device is left in
        // upgrade mode.
        Rig rig;
        auto device = rig.Plug("A");
        device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC3));
        QCOMPARE(rig.Run({"version"}), 1);
        QCOMPARE(rig.Out().last(), QString("sim0 [A] failed after T s: Write end code fail(1291)"));
        QCOMPARE(device->mode(), sim::DeviceModel::Mode::Upgrade);
    }

    // --log-dir: one file per device run, every line timed, with the pair's
    // version and path, the device's versions before and after, the result.
    void records_data() {
        // The last entry of a row's lines has to be the result line: records() also compares it
        // with the last line of the file.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("refusing"); // the device refuses a block every time
        QTest::addColumn<QString>("image"); // the version the image installs
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("lines"); // among the record's, times cut off
        const QStringList common{"pair version: v%1", "device: sim0 serial A port -"};
        // The version after the update is still 01.02.0A because the simulated device goes on
        // reporting the version it was plugged with.
        QTest::newRow("completed") << QStringList{"update"} << false << "01.03.01" << 0
                                   << QStringList{"updater-cli " UPDATER_VERSION " update",
                                                  "pair version: v01.03.01",
                                                  "device: sim0 serial A port -",
                                                  "Current version : v01.02.0A",
                                                  kDone,
                                                  "device version before: v01.02.0A",
                                                  "device version after: v01.02.0A",
                                                  "result: completed, code completed: " + kDone};
        // After a failed download the device's version can't be known, so it is written as unknown
        // instead of repeating the one from before.
        QTest::newRow("failed: the message's number")
            << QStringList{"update"} << true << "01.03.01" << 1
            << QStringList{"Device Download Data Error(1087)", "device version before: v01.02.0A",
                           "device version after: unknown",
                           "result: failed, code 1087: Device Download Data Error(1087)"};
        // Nothing was written, so the version before also stands as the version after.
        QTest::newRow("skipped")
            << QStringList{"update"} << false << "01.02.0A" << 0
            << QStringList{"device version before: v01.02.0A", "device version after: v01.02.0A",
                           "result: skipped, code skipped: Skipped: the device already runs "
                           "v01.02.0A, the version this update installs"};
        // The version command keeps a record too, and its heading names the command that was run.
        QTest::newRow("version")
            << QStringList{"version"} << false << "01.03.01" << 0
            << QStringList{"updater-cli " UPDATER_VERSION " version",
                           "Left upgrade mode: the device runs its firmware again",
                           "result: completed, code completed: Current version : v01.02.0A"};
    }
    void records() {
        QFETCH(QStringList, args);
        QFETCH(bool, refusing);
        QFETCH(QString, image);
        QFETCH(int, status);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        const QString logDir = dir.filePath("records/line 1"); // made as needed
        Rig rig;
        rig.SetVersion(VersionOf(image));
        auto device = rig.Plug("A");
        if (refusing)
            device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        QCOMPARE(rig.Run(args + QStringList{"--log-dir", logDir}), status);

        // Hidden files are listed as well, so a temporary file left beside the record would make
        // the count 2 and fail.
        const QStringList files = QDir(logDir).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        // The name is built from the UTC time to the millisecond, a four-digit number, the serial
        // and the node, so records sort by time and can be told apart by device.
        QVERIFY2(QRegularExpression("^\\d{8}T\\d{6}\\.\\d{3}Z-0001-A-sim0\\.log$")
                     .match(files[0])
                     .hasMatch(),
                 qPrintable(files[0]));
        QFile file(QDir(logDir).filePath(files[0]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList written = QString::fromUtf8(file.readAll()).split('\n');
        // Splitting a text that ends in a line feed leaves an empty last part. Anything else there
        // would be a line that was cut off.
        QCOMPARE(written.last(), QString()); // ends with its line's end
        QStringList texts;
        const QRegularExpression timed(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (.+)$");
        // Leaves out the empty last part just checked, then requires a time on each line and keeps
        // the text after it for the comparisons below.
        for (const QString &line : written.mid(0, written.size() - 1)) {
            const QRegularExpressionMatch m = timed.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            texts << m.captured(1);
        }
        // The record names the folder in cleaned form, without "..", so the expected path has to
        // go through cleanPath too.
        QVERIFY(texts.contains("pair: " + QDir::cleanPath(rig.env.settings.resources)));
        for (const QString &line : lines)
            QVERIFY2(texts.contains(line), qPrintable(line + "\n---\n" + texts.join('\n')));
        // Nothing may follow the result, so a record without one at its end belongs to a run that
        // didn't finish properly.
        QCOMPARE(texts.last(), lines.last()); // the result closes it
    }

    // A device's strings reach the terminal, the lines and the record with
    // their control characters made visible: they cannot set a title, move
    // the cursor or forge a line of their own.
    void hostileDeviceStrings() {
        QTemporaryDir dir;
        Rig rig;
        // Holds a terminal title sequence (escape, "]0;", bell) and a line break followed by text
        // that looks like another device's result line.
        const QString serial = "A\x1b]0;owned\a\r\nsim9 [Z] completed";
        // The double backslashes stand for one printed backslash: the escape shows as \x1b, the
        // bell as \x07, and the line break as \r\n, so the whole serial stays on one line.
        const QString shown = "A\\x1b]0;owned\\x07\\r\\nsim9 [Z] completed";
        rig.Plug(serial);
        // Two runs write into the same buffers, so the checks below cover the output of list and
        // of update together. Only the second one keeps a record.
        QCOMPARE(rig.Run({"list"}), 0);
        QCOMPARE(rig.Run({"update", "--log-dir", dir.path()}), 0);
        const QByteArray said = rig.cli.out.data() + rig.cli.err.data();
        // The line feed isn't in this set because ordinary line ends contain it; the filter for
        // lines that start with sim9 covers the forged line instead.
        for (const char c : {'\x1b', '\a', '\r'})
            QVERIFY2(!said.contains(c), said.constData());
        QVERIFY2(rig.Out().filter(shown).size() >= 2, said.constData()); // list, and the result
        // The serial's second half must not start a line, where it would read as the result of a
        // device that doesn't exist.
        QCOMPARE(rig.Out().filter("completed").filter(QRegularExpression("^sim9")).size(), 0);
        const QStringList files = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile record(dir.filePath(files[0]));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray written = record.readAll();
        // The file is checked on its own, since it is often read later in a terminal where the
        // same sequences would take effect.
        QVERIFY2(!written.contains('\x1b') && !written.contains('\r'), written.constData());
        QVERIFY2(written.contains(shown.toUtf8()), written.constData());
    }

    // The disk fills during a run: the device's run goes on and its outcome
    // is told, while the record names its failure and claims no result.
    void recordsOnAFullDisk() {
        // A small file system of its own, so that filling it harms nothing else. Where it can't be
        // set up the test is skipped, with the reason.
        SmallDisk disk("64k");
        if (!disk.Problem().isEmpty())
            QSKIP(qPrintable(disk.Problem()));
        // A long download is needed: the disk has to fill while blocks are still to come, and
        // lines have to be written after that.
        Rig rig(Config(1552)); // 100 blocks
        auto device = rig.Plug("A");
        // At 1 ms a reply, 100 blocks and their repeats last well over the 5 ms between steps, so
        // the step below gets its chance in the middle.
        device->SetLatency(std::chrono::milliseconds(1));
        // Every block of the second section refused twice: more lines than
        // the record's last page has room for.
        for (uint32_t at = 0x9000; at < 0x9000 + 1552; at += 16)
            device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, at, 2));
        const QString logDir = disk.FilePath("records");
        bool filled = false;
        // The guard fills the disk once. A failed QVERIFY in here returns only from this step and
        // not from the test, so filled stays false and is checked again after the run.
        rig.During([&] {
            // The first section has only 3 blocks, so by 20 frames the download is in the second
            // one, where refusals add lines to the record.
            if (filled || device->frameCount() < 20) // well into the download
                return;
            QVERIFY(disk.Fill("filler"));
            filled = true;
        });
        // Status 1 stands for the record that couldn't be kept; the device itself was updated, as
        // the checks after it show.
        QCOMPARE(rig.Run({"update", "--log-dir", logDir}), 1);
        QVERIFY(filled);
        QVERIFY(rig.Updated(*device));
        QCOMPARE(rig.Out().last(), "sim0 [A] completed in T s: " + kDone);
        const QStringList files = QDir(logDir).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        const QString record = QDir(logDir).filePath(files[0]);
        // Compared as the whole of standard error: the failure is told once and not for each line
        // that could no longer be written.
        QCOMPARE(rig.Err(), QStringList{"Can't keep the record: " + record +
                                        " cannot be written: No space left on device"});
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(file.readAll());
        QVERIFY2(written.endsWith('\n'), qPrintable(written)); // whole lines only
        // A result in a record with missing lines would make it look complete.
        QVERIFY2(!written.contains("result:"), qPrintable(written));
    }

    // A folder that cannot hold records is refused before any device is touched.
    void recordsRefused() {
        QTemporaryDir dir;
        // A regular file where a folder is needed: creating "file/records" fails with "Not a
        // directory", and does so for root as well, which a folder without write permission would
        // not.
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Rig rig;
        auto device = rig.Plug("A");
        const QString logDir = dir.filePath("file/records");
        QCOMPARE(rig.Run({"update", "--log-dir", logDir}), 2);
        QCOMPARE(rig.Err(), QStringList{"Can't write records to " + logDir + ": Not a directory"});
        // With no frame received the device is still running its firmware, so the user can correct
        // the path and start again.
        QVERIFY(device->frames().empty());
    }

    // Every JSON object carries its time; a result its code: the final
    // message's number, or the outcome's name when it has none.
    void jsonCodes_data() {
        QTest::addColumn<QString>("fault"); // refuse, locked or none
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("result");
        // Held as a QJsonValue because the code has two types: the number 1087 when the final
        // message has one, and otherwise a word such as "skipped".
        QTest::addColumn<QJsonValue>("code");
        QTest::newRow("completed") << ""
                                   << "01.03.01"
                                   << "completed" << QJsonValue("completed");
        QTest::newRow("skipped") << ""
                                 << "01.02.0A"
                                 << "skipped" << QJsonValue("skipped");
        QTest::newRow("a data failure") << "refuse"
                                        << "01.03.01"
                                        << "failed" << QJsonValue(1087);
        // The final message "Can't find device, Please connect device!" carries no number, so the
        // code is the outcome's name, no-device.
        QTest::newRow("a device that cannot be opened") << "locked"
                                                        << "01.03.01"
                                                        << "failed" << QJsonValue("no-device");
    }
    // Runs one device and picks the result object out of the stream, checking the time of each
    // object on the way.
    void jsonCodes() {
        QFETCH(QString, fault);
        QFETCH(QString, image);
        QFETCH(QString, result);
        QFETCH(QJsonValue, code);
        Rig rig;
        rig.SetVersion(VersionOf(image));
        auto device = rig.Plug("A");
        if (fault == "refuse")
            device->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        if (fault == "locked")
            device->SetOpenError("Permission denied");
        rig.Run({"update", "--json"});
        const QRegularExpression iso("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");
        QJsonObject found;
        // trimmed() removes the final line feed; without it split would give an empty last part,
        // which parses to an object with no time and would fail the check.
        for (const QByteArray &line : rig.out.data().trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            QVERIFY2(iso.match(o["time"].toString()).hasMatch(), line.constData());
            if (o["event"] == "result")
                found = o;
        }
        QCOMPARE(found["result"].toString(), result);
        // The comparison includes the JSON type, so the text "1087" would not pass for the number
        // 1087.
        QCOMPARE(found["code"], code);
    }

    // A run whose thread cannot start fails at once, said before the other
    // devices' lines, and the command goes on with them.
    void threadThatCannotStart() {
        Rig rig;
        auto a = rig.Plug("A");
        auto b = rig.Plug("B");
        int starts = 0;
        // Replaces the way threads are started. The first call throws what std::thread throws when
        // the system has no thread to give, and later calls start real ones, so sim0 fails and
        // sim1 runs.
        rig.env.settings.startThread = [&starts](std::function<void()> body) {
            if (starts++ == 0)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            return std::thread(std::move(body));
        };
        QCOMPARE(rig.Run({"update", "--all", "--json"}), 1);
        // A digest of the stream in its order: one entry per result with its code and message, and
        // one per log line that isn't empty. Other events are left out because their number
        // varies.
        QStringList seen;
        for (const QByteArray &line : rig.out.data().trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o["event"] == "result")
                seen << o["device"].toString() + " " + o["result"].toString() + " " +
                            o["code"].toString() + " " + o["message"].toString();
            else if (o["event"] == "log" && !o["line"].toString().isEmpty())
                seen << o["device"].toString() + " log";
        }
        // Guards the fixed indexes below and makes sure that something from sim1 follows, so the
        // check of the remainder isn't made on an empty list.
        QVERIFY2(seen.size() > 2, qPrintable(seen.join('\n')));
        QCOMPARE(seen[0], QString("sim0 log"));
        // The text after "no thread: " is the system's own message for the error code, taken from
        // the same category so that the test doesn't depend on its wording.
        QCOMPARE(seen[1],
                 QString("sim0 failed cannot-start Can't start the download: no thread: ") +
                     std::generic_category()
                         .message(int(std::errc::resource_unavailable_try_again))
                         .c_str());
        // Once its result is out, sim0 has nothing more to say; a later line would mean that the
        // failed run was still being served.
        QVERIFY(!seen.mid(2).join('\n').contains("sim0"));
        // The failure came before the device was opened, so it needs no new update, while B's run
        // must complete untouched by it.
        QVERIFY(a->frames().empty());
        QVERIFY(rig.Updated(*b));
    }

    // Which devices a command takes, from "path=serial@port" entries found.
    void choice_data() {
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<QString>("error"); // its start
        const QStringList two{"p0=A", "p1=B"}, none;
        QTest::newRow("one found, none named") << QStringList{"p0=A"} << none << none << none
                                               << false << QStringList{"p0"} << none << "";
        // Only the beginning of the error is given, since the list of options after it may change.
        QTest::newRow("two found, none named") << two << none << none << none << false << none
                                               << none << "2 devices match: choose with --device";
        QTest::newRow("two found, all")
            << two << none << none << none << true << QStringList{"p0", "p1"} << none << "";
        QTest::newRow("nothing found")
            << none << none << none << none << true << none << none << "";
        // p1 is named three times, twice by path and once through its serial B, and appears once.
        // Paths are taken before serials, so the result is p1, then p0 for serial A.
        QTest::newRow("by path and by serial, in the order named, once")
            << two << QStringList{"p1", "p1"} << QStringList{"A", "B"} << none << false
            << QStringList{"p1", "p0"} << none << "";
        // Each name that matches nothing gets its own line, and nothing is chosen; this isn't an
        // error in the sense of the last column.
        QTest::newRow("named but missing")
            << two << QStringList{"p9"} << QStringList{"Z"} << none << false << none
            << QStringList{"No matching device at p9", "No matching device with serial Z"} << "";
        // A serial that fits two devices doesn't say which one is meant, so none is chosen.
        QTest::newRow("a serial two devices carry")
            << QStringList{"p0=A", "p1=A"} << none << QStringList{"A"} << none << false << none
            << none << "2 devices have the serial A";
        const QStringList plugged{"p0=A@1-1", "p1=@1-2.3", "p2=C"};
        QTest::newRow("by port, with a blank serial")
            << plugged << none << none << QStringList{"1-2.3"} << false << QStringList{"p1"} << none
            << "";
        // Serial A and port 1-1 both lead to p0, which must not be updated twice; port 1-2.3 adds
        // p1.
        QTest::newRow("by port and by serial, once")
            << plugged << none << QStringList{"A"} << QStringList{"1-1", "1-2.3"} << false
            << QStringList{"p0", "p1"} << none << "";
        // p2 has no known port, so it is left out of the list of ports.
        QTest::newRow("a port with nothing: the ports present named")
            << plugged << none << none << QStringList{"2-1"} << false << none
            << QStringList{"No matching device at USB port 2-1",
                           "USB ports with a matching device: 1-1, 1-2.3"}
            << "";
        // The same port can show up under two paths. They are not merged, even with equal serials:
        // the choice is refused as unclear.
        QTest::newRow("a port two interfaces share")
            << QStringList{"p0=A@1-1", "p1=A@1-1"} << none << none << QStringList{"1-1"} << false
            << none << none << "2 devices are at USB port 1-1";
        // ChooseDevices lets a name win over all. On the command line the pair never gets this
        // far, since --all together with --serial, --port or --device is a usage error.
        QTest::newRow("a named device narrows all")
            << two << QStringList{"p0"} << none << none << true << QStringList{"p0"} << none << "";
    }
    // Tests the choice as a plain function on made-up entries, without a command run, a bundle or
    // a backend.
    void choice() {
        QFETCH(QStringList, found);
        QFETCH(QStringList, devices);
        QFETCH(QStringList, serials);
        QFETCH(QStringList, ports);
        QFETCH(bool, all);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, missing);
        QFETCH(QString, error);
        std::vector<HidDeviceInfo> infos;
        // Splits at "=" for the path and at "@" for the port; "p0=A" has no "@", so its port is
        // empty.
        for (const QString &entry : found) {
            HidDeviceInfo info;
            info.path = entry.section('=', 0, 0).toStdString();
            info.serial = entry.section('=', 1).section('@', 0, 0).toStdString();
            info.port = entry.section('@', 1).toStdString();
            infos.push_back(info);
        }
        const station::Choice choice = station::ChooseDevices(infos, devices, serials, ports, all);
        QStringList paths;
        for (const HidDeviceInfo &info : choice.chosen)
            paths << QString::fromStdString(info.path);
        QCOMPARE(paths, chosen);
        QCOMPARE(choice.missing, missing);
        // An empty expectation needs its own case: startsWith("") is true for any text, so an
        // unexpected error would slip through.
        QVERIFY2(error.isEmpty() ? choice.error.isEmpty() : choice.error.startsWith(error),
                 qPrintable(choice.error));
        // In each row with an error exactly two devices stand in conflict, and both are listed for
        // the user to choose from.
        QCOMPARE(choice.details.size(), error.isEmpty() ? 0 : 2);
    }

    // The window's refusal, line for line: in text on standard error, with
    // its headline first; in JSON as the error's message and details.
    void refusedPair_data() { pair_cases::AddRows(); }
    // Runs the same damaged folder twice, first for text and then for JSON output, and expects the
    // same message and details in both.
    void refusedPair() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        // The returned list replaces the row's, so the comparisons use the details as they apply
        // to this folder.
        details = pair_cases::MakeFolder(dir.path(), damage, details);
        for (bool json : {false, true}) {
            // Built anew on each pass because the buffers keep what was written: the text run's
            // lines would otherwise stand before the JSON.
            Rig rig;
            rig.Plug("A");
            QStringList args{"update", "--bundle", dir.path()};
            if (json)
                args << "--json";
            QCOMPARE(rig.Run(args), 3);
            QVERIFY(rig.devices[0]->frames().empty());
            if (!json) {
                // Compares all of standard error, so neither a different order nor an extra line
                // passes.
                QCOMPARE(rig.Err(), QStringList{message} + details);
                continue;
            }
            // Parsing the whole buffer at once works only if it holds a single object, so this
            // also checks that nothing else was printed.
            const QJsonObject error = QJsonDocument::fromJson(rig.out.data()).object();
            QCOMPARE(error["event"].toString(), QString("error"));
            QCOMPARE(error["message"].toString(), message);
            QCOMPARE(error["status"].toInt(), 3);
            QCOMPARE(error["details"].toVariant().toStringList(), details);
        }
    }

    // Output nobody reads any more is dropped, once: the downloads finish and
    // the status is theirs.
    void readerGone_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<int>("refusing"); // refuses a block every time; -1 none
        QTest::addColumn<int>("status");
        // The JSON rows are built from the plain ones, so they differ in nothing but the output
        // form.
        const QStringList all{"update", "--all"}, json = all + QStringList{"--json"};
        QTest::newRow("plain") << all << false << -1 << 0;
        QTest::newRow("terminal") << all << true << -1 << 0;
        QTest::newRow("json") << json << false << -1 << 0;
        // Status 1 must come from the refused block and not from the failed write, as the rows
        // with status 0 show.
        QTest::newRow("json, one device refusing a block") << json << false << 1 << 1;
    }
    void readerGone() {
        QFETCH(QStringList, args);
        QFETCH(bool, terminal);
        QFETCH(int, refusing);
        QFETCH(int, status);
        Rig rig;
        rig.Plug("A");
        rig.Plug("B");
        if (refusing >= 0)
            rig.devices[size_t(refusing)]->AddFault(
                sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        // Outlives the run because it is a local of the test. Standard output is pointed at it
        // here, while rig.out is left out of use.
        GoneReader gone;
        rig.env.out = &gone;
        rig.env.terminal = terminal;
        QCOMPARE(rig.Run(args), status);
        // One refused write tells the command that nobody reads; with two devices downloading
        // there would be many more if it kept trying.
        QCOMPARE(gone.refused, 1);
        for (int i = 0; i < 2; ++i) {
            // With -1 for refusing no index is equal, so both devices must be updated; otherwise
            // just the one that refused isn't.
            QCOMPARE(rig.Updated(*rig.devices[size_t(i)]), i != refusing);
            QCOMPARE(rig.devices[size_t(i)]->openConnections(), 0);
        }
    }

    void waitForADevicePluggedLater_data() {
        QTest::addColumn<bool>("events");
        QTest::newRow("arrival event, no polling") << true;
        QTest::newRow("polling") << false;
    }
    void waitForADevicePluggedLater() {
        QFETCH(bool, events);
        Rig rig;
        // Switches between the two ways the command can learn of a new device, so that either is
        // tested alone.
        rig.backend.SetReportsChanges(events);
        // With a look only once an hour, finding the device within the minute proves that the
        // arrival event did it.
        if (events)
            rig.env.settings.pollInterval = std::chrono::hours(1);
        // Fires inside Run's event loop, when the command has found nothing and is waiting. The 60
        // s limit is a bound for a failing test, not a time it normally takes.
        QTimer::singleShot(300, [&rig] { rig.Plug("late"); });
        QCOMPARE(rig.Run({"update", "--wait=60"}), 0);
        QCOMPARE(rig.devices.size(), size_t(1));
        QVERIFY(rig.Updated(*rig.devices[0]));
        // value(0) gives an empty string if nothing was printed, so the comparison fails cleanly
        // instead of reading past the list.
        QCOMPARE(rig.Out().value(0), QString("Waiting for a device with USB ids 1234:5678..."));
        QCOMPARE(rig.Out().last(), "sim0 [late] completed in T s: " + kDone);
    }

    // Devices come and go; each is updated once for every time it is plugged
    // in, whether its download completed or it was pulled out. The station
    // learns of them from the backend's events, or by looking again and again
    // with a backend that cannot report them.
    void station_data() {
        QTest::addColumn<bool>("events");
        QTest::newRow("arrival events, no polling") << true;
        QTest::newRow("polling") << false;
    }
    // A script of seven steps driven by what the station prints and does, not by fixed delays:
    // each step waits for its condition, acts once and moves on.
    void station() {
        QFETCH(bool, events);
        Rig rig(Config(1552)); // 100 blocks
        rig.backend.SetReportsChanges(events);
        if (events) // a poll would never come in time
            rig.env.settings.pollInterval = std::chrono::hours(1);
        auto a = rig.Plug("A");
        std::shared_ptr<sim::SimDevice> b;
        // step is the next case to run, and mark the number of enumerations at the moment a step
        // wants a fresh look to be counted from.
        int step = 0, mark = 0;
        // Counts result lines of any outcome, such as "sim0 [A] completed ". Log lines have a
        // colon after the node and no bracket, so they don't match.
        auto results = [&rig] {
            return int(rig.Out().filter(QRegularExpression("^sim\\d \\[\\w\\] \\w+ ")).size());
        };
        auto looked = [&rig, &mark] { return rig.backend.Enumerations() > mark; };
        rig.During([&] {
            switch (step) {
            case 0: // A updated: B comes, slowly enough to be pulled out mid-download
                // A's result must be out first, so that it is certain which run the next results
                // belong to.
                if (results() == 1) {
                    b = rig.Plug("B");
                    // At 2 ms a reply, 100 blocks take at least 200 ms, some forty steps, so the
                    // unplugging in the next case falls inside the download.
                    b->SetLatency(std::chrono::milliseconds(2));
                    ++step;
                }
                break;
            case 1:
                // Five frames are the handshake, the erase and three blocks: B is erased and
                // partly written when it goes.
                if (b->frameCount() >= 5) {
                    b->Unplug();
                    ++step;
                }
                break;
            case 2: // B failed: it comes back
                // Waiting for B's failed result makes sure that its first run is over, so the
                // return counts as a new plug.
                if (results() == 2) {
                    b->Replug();
                    ++step;
                }
                break;
            case 3: // B updated: A leaves, and comes back once the station has seen it gone
                if (results() == 3) {
                    a->Unplug();
                    // Read after the unplugging, so any enumeration counted from here on can no
                    // longer see A.
                    mark = rig.backend.Enumerations();
                    ++step;
                }
                break;
            case 4:
                // Coming back before the station has looked would leave a polling station with no
                // sign that A was ever away, and it would not be updated again.
                if (looked()) {
                    a->Replug();
                    ++step;
                }
                break;
            case 5: // A updated again; another look, at a device of other ids, updates nothing
                if (results() == 4) {
                    // Read before plugging, so that a look brought on by this very device is
                    // counted too.
                    mark = rig.backend.Enumerations();
                    rig.backend.Plug(0x1234, 0x9999, sim::DeviceModel(kFlashBase, 0x2000, {1}));
                    ++step;
                }
                break;
            case 6:
                if (looked()) {
                    // A station has no end of its own. Nothing is downloading at this point, so a
                    // single SIGINT ends it without a warning.
                    rig.interrupts.Raise(SIGINT);
                    ++step;
                }
                break;
            }
        });
        QCOMPARE(rig.Run({"update", "--station"}), 1); // B's first plug failed
        // Proves that the script ran to its end; a run that stopped early could otherwise pass
        // some of the checks below.
        QCOMPARE(step, 7);
        // Two erases for A's two plugs, and two for B: the one cut short and the one that
        // completed.
        QCOMPARE(Count(a->frames(), frames::Command::Erase), 2);
        QCOMPARE(Count(b->frames(), frames::Command::Erase), 2);
        QVERIFY(rig.Updated(*a));
        QVERIFY(rig.Updated(*b));
        const QStringList out = rig.Out();
        QCOMPARE(out.filter(QRegularExpression("^sim0 \\[A\\] completed in T s: ")).size(), 2);
        QCOMPARE(out.filter(QRegularExpression("^sim1 \\[B\\] completed in T s: ")).size(), 1);
        QCOMPARE(out.filter(QRegularExpression("^sim1 \\[B\\] failed after T s: ")).size(), 1);
        QCOMPARE(out.last(), QString("Summary: 3 completed, 1 failed"));
        // The running count after every result.
        const QStringList counts = out.filter(QRegularExpression("^Station: \\d"));
        // One count for each of the four runs: A, B pulled out, B again, A again.
        QCOMPARE(counts.size(), 4);
        QCOMPARE(counts.last(), QString("Station: 3 completed, 1 failed, 0 skipped; 0 running"));
    }

    // Where arrival events never come, a slow look still finds every unit,
    // and says once that it had to.
    void stationWithoutEvents() {
        // Polling is put off to an hour and the rescan set to 50 ms, so with the events lost only
        // the rescan can find a device.
        Rig rig;
        rig.backend.SetLosesChanges(true);
        rig.env.settings.pollInterval = std::chrono::hours(1);
        rig.env.settings.rescanInterval = std::chrono::milliseconds(50);
        int step = 0, ticks = 0;
        auto results = [&rig] { return int(rig.Out().filter(" completed in ").size()); };
        rig.During([&] {
            // 2000 steps of 5 ms are about 10 s. Without this way out a missed unit would keep the
            // station, and the test, running for good; step then stays short of 3 and the test
            // fails.
            if (++ticks == 2000) // 10 s: the units were missed
                rig.interrupts.Raise(SIGINT);
            // A is plugged with no results and B once there is one, so the second unit comes to a
            // station that has already noted the missing event.
            if (step < 2 && results() == step) {
                rig.Plug(step == 0 ? "A" : "B");
                ++step;
            } else if (step == 2 && results() == 2) {
                rig.interrupts.Raise(SIGINT);
                ++step;
            }
        });
        QCOMPARE(rig.Run({"update", "--station"}), 0);
        QCOMPARE(step, 3);
        QVERIFY(rig.Updated(*rig.devices[0]));
        QVERIFY(rig.Updated(*rig.devices[1]));
        // One line for two units: it is said for sim0 and not repeated for sim1.
        QCOMPARE(rig.Err(), QStringList{"sim0 came without an arrival event: devices are also "
                                        "found by looking every 0.05 s"});
    }

    // A unit swapped for another at the same node before the station looks
    // again is another unit: the removal event tells, and it is updated.
    void stationUnitSwappedAtOneNode() {
        Rig rig;
        // Both the poll and the rescan are out of the way, so the station can notice the exchange
        // only from the events.
        rig.env.settings.pollInterval = std::chrono::hours(1);
        rig.env.settings.rescanInterval = std::chrono::hours(1); // events alone
        rig.Plug("A");
        int step = 0, ticks = 0;
        auto results = [&rig] { return int(rig.Out().filter(" completed in ").size()); };
        rig.During([&] {
            // Ends the run after about 10 s if the second unit is never taken; step stays at 1 and
            // the check after the run fails.
            if (++ticks == 2000) // 10 s: B was missed
                rig.interrupts.Raise(SIGINT);
            if (step == 0 && results() == 1) {
                // Both events wait for this step's end: the look finds B.
                rig.devices[0]->Unplug();
                // The path of the first device is passed on, so B appears at sim0. Compared by
                // node alone, nothing would seem to have changed.
                rig.Plug("B", {1, 2, 0x0A}, rig.devices[0]->info().path);
                ++step;
            } else if (step == 1 && results() == 2) {
                rig.interrupts.Raise(SIGINT);
                ++step;
            }
        });
        QCOMPARE(rig.Run({"update", "--station"}), 0);
        QCOMPARE(step, 2);
        // Index 1 is B, although its node is sim0: devices counts what was plugged and not the
        // nodes.
        QVERIFY(rig.Updated(*rig.devices[1]));
    }

    // Run as a systemd service, the station says when it listens and how it
    // is doing, on the socket systemd names, and how it ended.
    void stationTellsTheServiceManager() {
#ifndef UPDATER_LINUX
        QSKIP("built without systemd");
#endif
        // Has to exist before the command runs, because the station looks for the service
        // manager's socket then.
        NotifySocket systemd;
        Rig rig;
        int step = 0;
        rig.During([&] {
            // Plugged from inside the loop and not before it, so the station first reports that it
            // is ready with nothing running.
            if (step == 0) {
                rig.Plug("A");
                ++step;
            } else if (step == 1 && rig.Out().filter(" completed in ").size() == 1) {
                rig.interrupts.Raise(SIGINT);
                ++step;
            }
        });
        const int status = rig.Run({"update", "--station"});
        QCOMPARE(status, 0);
        // The full list in its order: ready, one status when the run starts and one when it ends,
        // the stop, and the final count. A status repeated without a change would fail it.
        QCOMPARE(systemd.Said(),
                 (QStringList{"READY=1\nSTATUS=0 completed, 0 failed, 0 skipped; 0 running",
                              "STATUS=0 completed, 0 failed, 0 skipped; 1 running",
                              "STATUS=1 completed, 0 failed, 0 skipped; 0 running", "STOPPING=1",
                              "STATUS=Stopped: 1 completed, 0 failed, 0 skipped, 0 interrupted"}));
    }

    // An operator's stop (SIGTERM) during a download interrupts it; the
    // station's status is 130, which its unit takes for a clean stop, unless
    // a device failed before: that still fails the station.
    void stationStoppedDuringADownload_data() {
        // A failure outweighs an interruption: with both, the status is 1 and not 130, and a unit
        // file that accepts 130 still sees the station as failed.
        QTest::addColumn<bool>("failedBefore");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("told"); // the last STATUS=
        QTest::newRow("only interrupted: stopped")
            << false << 130 << "STATUS=Stopped: 0 completed, 0 failed, 0 skipped, 1 interrupted";
        QTest::newRow("one failed before: failed")
            << true << 1 << "STATUS=Stopped: 0 completed, 1 failed, 0 skipped, 1 interrupted";
    }
    void stationStoppedDuringADownload() {
#ifndef UPDATER_LINUX
        QSKIP("built without systemd");
#endif
        QFETCH(bool, failedBefore);
        QFETCH(int, status);
        QFETCH(QString, told);
        NotifySocket systemd;
        // 100 blocks at 2 ms leave room for the signal to arrive while B is still downloading.
        Rig rig(Config(1552)); // 100 blocks
        std::shared_ptr<sim::SimDevice> slow;
        // Called either before the run or from a step during it. slow stays null until then, and
        // the step uses that to tell whether B is already there.
        auto plugSlow = [&] {
            slow = rig.Plug("B");
            slow->SetLatency(std::chrono::milliseconds(2));
        };
        if (failedBefore)
            rig.Plug("A")->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        else
            plugSlow();
        bool raised = false;
        rig.During([&] {
            // Looks at the raw buffer because this run prints JSON. B comes only once A's failure
            // has been written, so the order "failed, then interrupted" is fixed.
            if (!slow && rig.out.data().contains("\"result\":\"failed\""))
                plugSlow();
            // By the fifth frame B has been erased, so stopping leaves a real interrupted
            // download. raised keeps the signal from being sent again on the following steps.
            if (slow && !raised && slow->frameCount() >= 5) {
                raised = true;
                rig.interrupts.Raise(SIGTERM);
            }
        });
        QCOMPARE(rig.Run({"update", "--station", "--json"}), status);
        QVERIFY(raised);
        QCOMPARE(systemd.Said().last(), told);
        // The summary is the last object of the stream, with nothing after it, so the last line
        // can be taken directly.
        const QJsonObject summary =
            QJsonDocument::fromJson(rig.out.data().trimmed().split('\n').last()).object();
        QCOMPARE(summary["event"].toString(), QString("summary"));
        QCOMPARE(summary["interrupted"].toInt(), 1);
        QCOMPARE(summary["failed"].toInt(), failedBefore ? 1 : 0);
        QCOMPARE(summary["status"].toInt(), status);
    }

    // A service's user is not at the seat: a node it may not open is the
    // device rule's to grant its group, and the line says the command that
    // installs that rule for the bundle it serves.
    void serviceNamesTheRuleItNeeds_data() {
        // The extra line needs both conditions: running as a service, and a refusal for lack of
        // permission. The other two rows change one condition each and expect no line.
        QTest::addColumn<bool>("service");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("named");
        QTest::newRow("service, permission denied") << true << "Permission denied" << true;
        QTest::newRow("service, another reason") << true << "No such device" << false;
        QTest::newRow("at the seat, permission denied") << false << "Permission denied" << false;
    }
    void serviceNamesTheRuleItNeeds() {
        QFETCH(bool, service);
        QFETCH(QString, reason);
        QFETCH(bool, named);
        Rig rig;
        rig.env.settings.service = service;
        rig.Plug("A")->SetOpenError(reason.toStdString());
        QCOMPARE(rig.Run({"update"}), 1);
        // The bundle's folder is taken as two levels above the test program, written without "..",
        // as it appears in the command the user is meant to copy.
        const QString bundle =
            QDir(QCoreApplication::applicationDirPath() + "/../..").absolutePath();
        const QString line =
            "As a service, updater-cli opens devices through its group updater; let the group "
            "open them with: updater-bundle udev-rule --group updater " +
            bundle +
            " | sudo tee /etc/udev/rules.d/70-updater-1234-5678.rules, then plug the device in "
            "again";
        const QStringList out = rig.Out();
        // indexOf gives -1 when the line is missing. The check after it must come first, since
        // open + 1 would then be 0 and compare the first line of the output.
        const int open = int(out.indexOf("Can't open sim0: " + reason +
                                         " (see the udev rule: updater-bundle udev-rule)"));
        QVERIFY2(open >= 0, qPrintable(out.join('\n')));
        // The advice has to stand directly under the line about the failed open, and the count
        // below makes sure that it isn't given a second time elsewhere.
        QCOMPARE(out.value(open + 1) == line, named);
        QCOMPARE(out.filter("As a service").size(), named ? 1 : 0);
    }

    // Ctrl-C while a block's reply is on its way (600 ms late).
    void interrupt_data() {
        QTest::addColumn<QList<int>>("sent"); // signals, in order
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("completed");
        // A first SIGINT during a download only warns, a second one stops, and SIGTERM stops at
        // once, since nobody may be there to press a key twice.
        const QList<int> once{SIGINT}, twice{SIGINT, SIGINT}, term{SIGTERM};
        QTest::newRow("Ctrl-C once: a warning, the download goes on") << once << 0 << true;
        QTest::newRow("Ctrl-C twice: stopped") << twice << 130 << false;
        QTest::newRow("SIGTERM: stopped") << term << 130 << false;
    }
    void interrupt() {
        QFETCH(QList<int>, sent);
        QFETCH(int, status);
        QFETCH(bool, completed);
        Rig rig;
        auto device = rig.Plug();
        // The reply to the first block of the second section comes 600 ms late, once. That leaves
        // over a hundred steps in which the command is waiting for an answer it has already asked
        // for.
        sim::Fault late = sim::MakeFault(sim::FaultKind::Late, 0xC2, 0x9000, 1);
        late.delayMs = 600;
        device->AddFault(late);
        bool raised = false;
        rig.During([&] {
            // The handshake, the erase and three blocks, and 0x9000 is out.
            if (!raised && device->frameCount() == 6) {
                raised = true;
                // Both signals go out in the same step, well inside the 5 seconds in which the
                // second one counts.
                for (int signal : sent)
                    rig.interrupts.Raise(signal);
            }
        });
        QCOMPARE(rig.Run({"update"}), status);
        QVERIFY(raised);
        const QString warning = "Download in progress on sim0: stopping now leaves that device "
                                "needing a new update. Press Ctrl-C again within 5 seconds to "
                                "stop.";
        // The warning belongs to Ctrl-C alone, and is expected also when a second one follows and
        // stops the download.
        QCOMPARE(rig.Err().contains(warning), sent.contains(SIGINT));
        QCOMPARE(rig.Updated(*device), completed);
        QCOMPARE(device->openConnections(), 0);
        const std::vector<Bytes> frames = device->frames();
        if (completed) {
            // After one Ctrl-C the late reply is taken as usual and the rest of the blocks follow,
            // so the result is that of an undisturbed run.
            QCOMPARE(rig.Out().last(), "sim0 [SIM-sim0] completed in T s: " + kDone);
            return;
        }
        // Nothing after the block in flight: its answer was waited for.
        QCOMPARE(int(frames.size()), 6);
        QCOMPARE(rig.Out().last(), QString("sim0 [SIM-sim0] interrupted after T s: Download "
                                           "stopped; the device needs a new update"));
    }

    // -q: the result lines and the summary, nothing else, in text and JSON.
    void quiet_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("plain") << QStringList{"update", "--all", "-q"} << false;
        QTest::newRow("terminal") << QStringList{"update", "--all", "--quiet"} << true;
        QTest::newRow("json") << QStringList{"update", "--all", "-q", "--json"} << false;
    }
    // One device completes and one fails, so both kinds of result line are covered; the failed
    // device's log lines must not appear.
    void quiet() {
        QFETCH(QStringList, args);
        QFETCH(bool, terminal);
        Rig rig;
        rig.Plug("A");
        rig.Plug("B")->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        rig.env.terminal = terminal;
        QCOMPARE(rig.Run(args), 1);
        QStringList out = rig.Out();
        // The two results can come in either order, but the events' names are the same, so the
        // list needs no sorting here.
        if (args.contains("--json")) {
            QStringList events;
            for (const QString &line : out)
                events << QJsonDocument::fromJson(line.toUtf8()).object()["event"].toString();
            QCOMPARE(events, (QStringList{"result", "result", "summary"}));
            return;
        }
        // The runs end in either order, so the lines are sorted. Capitals sort before small
        // letters, which puts "Summary" first although it is printed last.
        out.sort();
        QCOMPARE(out, (QStringList{"Summary: 1 completed, 1 failed",
                                   "sim0 [A] completed in T s: " + kDone,
                                   "sim1 [B] failed after T s: Device Download Data Error(1087)"}));
        // Holds for the terminal row too: quiet turns off the live lines, which would redraw
        // themselves with escape sequences.
        QVERIFY(!rig.out.data().contains('\x1b'));
    }

    // Live lines only where they can be shown: a terminal that is not dumb,
    // and no NO_COLOR.
    void liveLines_data() {
        QTest::addColumn<bool>("isTerminal");
        QTest::addColumn<QByteArray>("term");
        QTest::addColumn<QByteArray>("noColor");
        QTest::addColumn<bool>("live");
        QTest::newRow("terminal") << true << QByteArray("xterm-256color") << QByteArray() << true;
        // An unset TERM isn't a reason against live lines; only the value "dumb" is.
        QTest::newRow("terminal without TERM") << true << QByteArray() << QByteArray() << true;
        QTest::newRow("pipe") << false << QByteArray("xterm") << QByteArray() << false;
        QTest::newRow("TERM=dumb") << true << QByteArray("dumb") << QByteArray() << false;
        QTest::newRow("NO_COLOR=1") << true << QByteArray("xterm") << QByteArray("1") << false;
        // NO_COLOR counts only when it holds something.
        QTest::newRow("NO_COLOR empty") << true << QByteArray("xterm") << QByteArray() << true;
    }
    void liveLines() {
        QFETCH(bool, isTerminal);
        QFETCH(QByteArray, term);
        QFETCH(QByteArray, noColor);
        QFETCH(bool, live);
        // The answer depends on nothing but the three values passed in, so the test doesn't have
        // to touch the environment or need a terminal.
        QCOMPARE(cli::LiveLines(isTerminal, term, noColor), live);
    }

    // --help's exit statuses come from the table: each meaning wraps beside
    // its number, within the width.
    void exitStatusSection_data() {
        // Continuation lines are indented by 7, the column where the meanings start, and that
        // indent counts towards the width.
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("lines");
        // The first line for status 2 is 78 characters long; " --capture" would make it 88, so it
        // breaks there.
        QTest::newRow("--help's width")
            << 80
            << QStringList{
                   "Exit status:",
                   "  0    every chosen device completed or was skipped",
                   "  1    a device failed, or a record or capture could not be written",
                   "  2    usage error, several devices match and none was chosen, or --log-dir or",
                   "       --capture cannot be written",
                   "  3    Updater.xml and Updater.bin were refused",
                   "  4    no matching device (within the time given to --wait)",
                   "  130  stopped by SIGINT or SIGTERM"};
        // "  0    every chosen device completed or" has 39 characters, and " was" would make 43,
        // more than the 40 allowed.
        QTest::newRow("narrow") << 40
                                << QStringList{"Exit status:",
                                               "  0    every chosen device completed or",
                                               "       was skipped",
                                               "  1    a device failed, or a record or",
                                               "       capture could not be written",
                                               "  2    usage error, several devices",
                                               "       match and none was chosen, or",
                                               "       --log-dir or --capture cannot be",
                                               "       written",
                                               "  3    Updater.xml and Updater.bin were",
                                               "       refused",
                                               "  4    no matching device (within the",
                                               "       time given to --wait)",
                                               "  130  stopped by SIGINT or SIGTERM"};
        // The longest line, for status 2, needs just over 100 characters, so at 200 nothing wraps.
        QTest::newRow("room for every meaning")
            << 200
            << QStringList{"Exit status:",
                           "  0    every chosen device completed or was skipped",
                           "  1    a device failed, or a record or capture could not be written",
                           "  2    usage error, several devices match and none was chosen, or "
                           "--log-dir or --capture cannot be written",
                           "  3    Updater.xml and Updater.bin were refused",
                           "  4    no matching device (within the time given to --wait)",
                           "  130  stopped by SIGINT or SIGTERM"};
    }
    void exitStatusSection() {
        QFETCH(int, width);
        QFETCH(QStringList, lines);
        // Joined without a final line feed: the section doesn't end in one, and whoever prints it
        // has to add it.
        QCOMPARE(cli::ExitStatusSection(width), lines.join('\n'));
    }

    // Each command declares its options, the shared ones once: --help still
    // shows every option once, in the order it always has.
    void helpShowsEachOptionOnce() {
        Rig rig;
        QCOMPARE(rig.Run({"--help"}), 0);
        // Matches lines that start with exactly two spaces, perhaps a short form such as "-q, ",
        // and then the long name, which is the second capture. Wrapped descriptions and the exit
        // statuses don't fit this pattern.
        const QRegularExpression optionLine("^  (-\\w, )?(--[\\w-]+)");
        QStringList shown;
        for (const QString &line : rig.Out())
            if (const QRegularExpressionMatch m = optionLine.match(line); m.hasMatch())
                shown << m.captured(2);
        // The comparison is with the whole list, so an option that two commands share but that is
        // shown twice fails, as does one in another place. A new option has to be added here at
        // its position.
        QCOMPARE(shown,
                 (QStringList{"--help",    "--help-all", "--bundle",  "--device",  "--serial",
                              "--port",    "--all",      "--vid",     "--pid",     "--wait",
                              "--station", "--force",    "--log-dir", "--capture", "--history",
                              "--result",  "--since",    "--until",   "--csv",     "--pending",
                              "--db",      "--json",     "--verbose", "--quiet",   "--version"}));
    }

    // Waiting has nothing to damage, so one SIGINT is enough, without the warning given during a
    // download, and the status is 130 and not the 4 of a wait that ran out.
    void interruptWhileWaiting() {
        Rig rig;
        QTimer::singleShot(100, [&rig] { rig.interrupts.Raise(SIGINT); });
        QCOMPARE(rig.Run({"update", "--wait"}), 130);
    }

    // Follows one complete update in JSON: each line must be an object of its own, and the checks
    // then pick events out by name and by one value.
    void json() {
        Rig rig;
        rig.Plug("A");
        rig.SetVersion({0x01, 0x03, 0x01});
        QCOMPARE(rig.Run({"update", "--json"}), 0);
        // In JSON form nothing may go to standard error, so a program reading standard output sees
        // everything.
        QCOMPARE(rig.err.data(), QByteArray());
        QList<QJsonObject> objects;
        for (const QByteArray &line : rig.out.data().split('\n')) {
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), line.constData());
            objects << doc.object();
        }
        // Returns the first object of that event, narrowed by one value if a key is given, or an
        // empty object. An absent event therefore shows up as isEmpty() or as a value that doesn't
        // match.
        auto find = [&objects](const QString &event, const char *key = nullptr,
                               const QJsonValue &value = QJsonValue()) {
            for (const QJsonObject &o : objects)
                if (o["event"] == event && (key == nullptr || o[key] == value))
                    return o;
            return QJsonObject();
        };
        for (const QJsonObject &o : objects) {
            QVERIFY(o["event"].isString());
            // The summary speaks for the whole run; the other objects must say which device they
            // belong to, so that parallel runs can be told apart.
            if (o["event"] != "summary") {
                QCOMPARE(o["device"].toString(), QString("sim0"));
                QCOMPARE(o["serial"].toString(), QString("A"));
            }
        }
        QVERIFY(!find("phase", "phase", "handshake").isEmpty());
        QVERIFY(!find("log", "line", "Current version : v01.02.0A").isEmpty());
        QVERIFY(!find("phase", "phase", "download").isEmpty());
        const QJsonObject done = find("progress", "percent", 100);
        // 3 blocks of the first section and 4 of the second.
        QCOMPARE(done["blocks"].toInt(), 7);
        QCOMPARE(done["totalBlocks"].toInt(), 7);
        QVERIFY(done.contains("bytesPerSecond") && done.contains("secondsLeft"));
        const QJsonObject result = find("result");
        QCOMPARE(result["result"].toString(), QString("completed"));
        QCOMPARE(result["message"].toString(), kDone);
        // version is what the device answered after the update, still 01.02.0A with the simulated
        // one, while imageVersion comes from the bundle.
        QCOMPARE(result["version"].toString(), QString("01.02.0A"));
        QCOMPARE(result["versionBefore"].toString(), QString("01.02.0A"));
        QCOMPARE(result["imageVersion"].toString(), QString("01.03.01"));
        QVERIFY(result["seconds"].isDouble());
        const QJsonObject summary = find("summary");
        QCOMPARE(summary["completed"].toInt(), 1);
        QCOMPARE(summary["failed"].toInt(), 0);
        QCOMPARE(summary["status"].toInt(), 0);
        // A reader can take the summary as the end of the stream.
        QCOMPARE(objects.last(), summary);
    }

    // The unclear choice between two devices, in JSON: one error object and nothing else, with the
    // status repeated inside it and one detail for each device.
    void jsonRefusal() {
        Rig rig;
        rig.Plug("A");
        rig.Plug("B");
        QCOMPARE(rig.Run({"update", "--json"}), 2);
        QCOMPARE(rig.err.data(), QByteArray());
        const QList<QByteArray> lines = rig.out.data().trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        const QJsonObject error = QJsonDocument::fromJson(lines[0]).object();
        QCOMPARE(error["event"].toString(), QString("error"));
        QCOMPARE(error["status"].toInt(), 2);
        QCOMPARE(error["details"].toArray().size(), 2);
    }

    // Reads the raw buffer and not Out(), since the escape sequences and the exact line ends are
    // what is being tested.
    void terminalLiveLines() {
        Rig rig(Config(1552)); // 100 blocks
        // At least 200 ms of download: several 50 ms redraws fall inside it
        // however fast the build.
        rig.Plug("A")->SetLatency(std::chrono::milliseconds(2));
        rig.env.terminal = true;
        QCOMPARE(rig.Run({"update"}), 0);
        const QString out = QString::fromUtf8(rig.out.data());
        // Only the shape is checked, because the percentages that get drawn depend on timing.
        QVERIFY(out.contains(QRegularExpression("sim0 \\[A\\]  +\\d+%  \\d+/100 blocks  ")));
        // The final wait names its phase instead of "100% 0:00 left".
        QVERIFY(out.contains("sim0 [A]  finishing: waiting for the device to restart\n"));
        // The escape sequence that clears from the cursor to the end of the screen, with which a
        // redraw removes the old lines.
        QVERIFY(out.contains("\x1b[J"));
        // The live line is cleared before the result line comes.
        QVERIFY(out.contains(QRegularExpression("\x1b\\[Jsim0 \\[A\\] completed in \\d+\\.\\d s: " +
                                                QRegularExpression::escape(kDone) + "\n$")));
    }

    // More devices than the terminal has rows: the totals, the failed device
    // and as many running ones as fit, never a block taller than the rows.
    void terminalWithMoreDevicesThanRows() {
        Rig rig(Config(1552)); // 100 blocks
        // Eight devices at 2 ms a reply stay busy together long enough for several redraws, with
        // more lines to show than the terminal has room for.
        for (int i = 0; i < 8; ++i)
            rig.Plug(QString("D%1").arg(i))->SetLatency(std::chrono::milliseconds(2));
        rig.devices[1]->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2, 0x9010));
        rig.env.terminal = true;
        // Six rows leave five for the block, since it ends with a line feed and the cursor stands
        // on the row below it.
        rig.env.terminalRows = [] { return 6; };
        QCOMPARE(rig.Run({"update", "--all"}), 1);
        const QString out = QString::fromUtf8(rig.out.data());
        // Each redraw first takes back the block drawn before it.
        const QRegularExpression cleared("\x1b\\[(\\d+)A");
        int tallest = 0;
        for (auto it = cleared.globalMatch(out); it.hasNext();)
            tallest = std::max(tallest, it.next().captured(1).toInt());
        // Without this a run that never redrew anything would pass the limit below.
        QVERIFY(tallest > 0);
        QVERIFY2(tallest <= 5, qPrintable(QString::number(tallest)));
        QVERIFY(out.contains(QRegularExpression(
            "\n\\d completed, 1 failed, 0 skipped; \\d running \\(\\d entering upgrade mode, "
            "\\d downloading, \\d finishing\\)\n")));
        // A failed device keeps its line in the block, while running ones that don't fit are
        // gathered into the "... and N more running" line.
        QVERIFY(out.contains("\nsim1 [D1] failed: Device Download Data Error(1087)\n"));
        QVERIFY(out.contains(QRegularExpression("\n\\.\\.\\. and \\d more running\n")));
        QCOMPARE(rig.Out().last(), QString("Summary: 7 completed, 1 failed"));
    }
};

// Creates a QCoreApplication without a window system: the timers need its event loop, and the
// tests ask it for the program's path.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
