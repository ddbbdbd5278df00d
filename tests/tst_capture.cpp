// SPDX-License-Identifier: MIT
// Captures: written by the channel under every face, read strictly, and
// replayed by a simulated device through the window and updater-cli. Every
// capture in tests/captures/ is a row: replayed, it gives the lines and the
// outcome stored beside it, with no divergence.
#include "CapturePair.h"
#include "CliDriver.h"
#include "DialogDriver.h"
#include "Gzip.h"
#include "SimDevices.h"
#include "capture/Capture.h"
#include "capture/Show.h"
#include "cli/Cli.h"
#include "sim/FaultText.h"
#include "sim/Replay.h"
#include "sim/SimHidBackend.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>

using Faults = std::vector<sim::Fault>;
Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(capture::Limits)

namespace {

const std::vector<unsigned char> kDeviceVersion = {0x01, 0x02, 0x0A};

// The lines a run logged, then "completed: message" or "failed: message".
struct Run {
    QStringList lines;
    QString outcome;
};

struct Pair {
    Pair() : config(CaptureConfig()), image(CaptureImage(config)) { WriteBundle(config, image); }
    ~Pair() { ClearBundle(); }
    UpdaterConfig config;
    CBinBuffer image;
};

// updater-cli update on backend, its JSON lines read back; args added.
Run CliRun(HidBackend &backend, const QStringList &args = {}) {
    CliDriver cli(backend);
    cli.Run(QStringList{"--json", "update"} + args);
    Run run;
    for (const QByteArray &line : cli.out.data().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o["event"] == "log" && !o["line"].toString().isEmpty())
            run.lines << o["line"].toString();
        if (o["event"] == "result" || o["event"] == "error")
            run.outcome = o[o["event"] == "error" ? "event" : "result"].toString() + ": " +
                          o["message"].toString();
    }
    if (!cli.err.data().isEmpty())
        run.outcome += " / " + QString::fromUtf8(cli.err.data()).trimmed();
    return run;
}

// The window: Connect, then Update when it may.
Run WindowRun(HidBackend &backend, capture::Writer *writer = nullptr) {
    DialogDriver window;
    window.Open(backend);
    window.dlg->SetDiagnosticStream(nullptr);
    if (writer != nullptr)
        window.dlg->SetCapture(writer);
    window.Press(window.ConnectButton());
    int boxes = window.boxes.boxes.size();
    if (window.UpdateButton()->isEnabled() && window.Press(window.UpdateButton()))
        ++boxes;
    window.WaitForWorker(boxes);
    Run run;
    for (const QString &line : window.LogLines())
        if (!line.isEmpty())
            run.lines << line;
    if (!window.boxes.boxes.isEmpty()) {
        const BoxAnswerer::Box &box = window.boxes.boxes.last();
        run.outcome =
            (box.icon == QMessageBox::Information ? "completed: " : "failed: ") + box.text;
    }
    window.Close();
    return run;
}

QString Stored(const QString &name) {
    return QStringLiteral(CAPTURES_DIR) + "/" + name;
}

// The .lines file beside a capture: its lines, the outcome last.
Run ReadLines(const QString &path) {
    QFile f(path);
    Run run;
    if (!f.open(QIODevice::ReadOnly))
        return run;
    run.lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    if (!run.lines.isEmpty())
        run.outcome = run.lines.takeLast();
    return run;
}

// A capture replayed through face on a virtual clock: the run and the
// divergence, if any ("" when none), and the captured frames left unsent.
template <typename Face>
Run Replay(const capture::Capture &capture, Face face, QString &divergence, size_t &left,
           bool cut = false) {
    VirtualClock clock;
    sim::SimHidBackend backend(clock);
    auto replay = std::make_shared<sim::CaptureReplay>(capture, 1.0, cut);
    backend.PlugReplay(capture.header, replay);
    Run run = face(backend);
    const auto d = replay->divergence();
    divergence = d ? QString::fromStdString(d->Text()) : QString();
    left = replay->framesLeft();
    return run;
}

// Replays capture through updater-cli, then through the window: each run
// gives expected's lines and outcome, with no divergence and no captured
// frame left unsent.
void ReplaysAs(const capture::Capture &capture, const Run &expected) {
    for (bool window : {false, true}) {
        QString divergence;
        size_t left = 0;
        const Run run =
            window ? Replay(
                         capture, [](HidBackend &b) { return WindowRun(b); }, divergence, left)
                   : Replay(
                         capture, [](HidBackend &b) { return CliRun(b); }, divergence, left);
        QCOMPARE(divergence, QString());
        QCOMPARE(left, size_t(0));
        QCOMPARE(run.lines, expected.lines);
        QCOMPARE(run.outcome, expected.outcome);
    }
}

capture::Capture Load(const QString &path) {
    capture::Capture capture;
    std::string error;
    if (!capture::Load(QFile::encodeName(path).toStdString(), capture, error))
        qWarning("%s", error.c_str());
    return capture;
}

// The scenarios the stored captures were recorded from.
struct Scenario {
    const char *name;
    Faults faults;
};
std::vector<Scenario> Scenarios() {
    std::vector<Scenario> scenarios;
    for (const CaptureScenario &c : CaptureScenarios()) {
        Faults faults;
        for (const QString &text : QString(c.faults).split(';', Qt::SkipEmptyParts)) {
            sim::Fault f;
            std::string error;
            if (!sim::ParseFault(text.toStdString(), f, error))
                qFatal("%s: %s", c.name, error.c_str());
            faults.push_back(f);
        }
        scenarios.push_back({c.name, faults});
    }
    return scenarios;
}

// updater-cli on a faulty simulated device on a virtual clock, captured into dir.
Run Record(const Pair &pair, const Faults &faults, const QString &dir) {
    VirtualClock clock;
    sim::SimHidBackend backend(clock);
    auto device = PlugFor(backend, pair.config, PlugOptions().Serial("A1").Version(kDeviceVersion));
    for (const sim::Fault &f : faults)
        device->AddFault(f);
    return CliRun(backend, {"--capture", dir});
}

const unsigned char kBlock[frames::kBlockSize] = {1, 2,  3,  4,  5,  6,  7,  8,
                                                  9, 10, 11, 12, 13, 14, 15, 16};

// What gzip, the standard tool, makes of data: compressed or, with -d, its
// text (a stream cut short gives what it holds).
QByteArray GzipTool(const QByteArray &data, const QStringList &args) {
    QProcess gzip;
    gzip.start("gzip", args);
    gzip.write(data);
    gzip.closeWriteChannel();
    gzip.waitForFinished();
    return gzip.readAllStandardOutput();
}
QByteArray Gzip(const QByteArray &text) {
    return GzipTool(text, {"-c"});
}
QByteArray Gunzip(const QByteArray &data) {
    return GzipTool(data, {"-dc"});
}

QString OnlyFile(const QString &dir) {
    const QStringList files = QDir(dir).entryList(QDir::Files);
    return files.size() == 1 ? QDir(dir).filePath(files[0]) : QString();
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        qRegisterMetaType<Faults>();
        qRegisterMetaType<capture::Limits>();
    }

    // A run captured by updater-cli holds what the run was and every frame
    // both ways; replayed, through either face, it goes as it went.
    void capturedRunReplays_data() {
        QTest::addColumn<Faults>("faults");
        for (const Scenario &s : Scenarios())
            QTest::newRow(s.name) << s.faults;
    }
    void capturedRunReplays() {
        QFETCH(Faults, faults);
        Pair pair;
        QTemporaryDir dir;
        const Run recorded = Record(pair, faults, dir.path());
        const QString file = OnlyFile(dir.path());
        QVERIFY(file.endsWith(".capture.jsonl.gz"));
        const capture::Capture capture = Load(file);
        QCOMPARE(QString::fromStdString(capture.header.program), "updater-cli " UPDATER_VERSION);
        QCOMPARE(QString::fromStdString(capture.header.pairVersion), QString("v01.03.01"));
        QVERIFY(QString::fromStdString(capture.header.config).endsWith("/Updater.xml"));
        QCOMPARE(capture.header.vid, 0x1234);
        QCOMPARE(capture.header.serial, std::string("A1"));
        QCOMPARE(capture.header.path, std::string("sim0"));
        QVERIFY(!capture.events.empty());
        QCOMPARE(capture.events.front().kind, capture::Event::Kind::Open);

        ReplaysAs(capture, recorded);
    }

    // The window captures the same conversation as updater-cli.
    void windowCapturesAsCli() {
        Pair pair;
        QTemporaryDir dir;
        Record(pair, {}, dir.path());
        const capture::Capture byCli = Load(OnlyFile(dir.path()));
        VirtualClock clock;
        sim::SimHidBackend backend(clock);
        PlugFor(backend, pair.config, PlugOptions().Serial("A1").Version(kDeviceVersion));
        const std::string path = QFile::encodeName(dir.filePath("window.jsonl")).toStdString();
        capture::Writer writer;
        QVERIFY(writer.Open(path));
        WindowRun(backend, &writer);
        QVERIFY(writer.Close());
        const capture::Capture byWindow = Load(dir.filePath("window.jsonl"));
        QCOMPARE(QString::fromStdString(byWindow.header.program), "Updater " UPDATER_VERSION);
        // The window names no device before it opens one: the connection does.
        QCOMPARE(byWindow.header.serial, byCli.header.serial);
        QCOMPARE(byWindow.header.path, byCli.header.path);
        QCOMPARE(byWindow.header.vid, byCli.header.vid);
        QCOMPARE(byWindow.events.size(), byCli.events.size());
        for (size_t i = 0; i < byCli.events.size(); ++i) {
            QCOMPARE(byWindow.events[i].kind, byCli.events[i].kind);
            QCOMPARE(byWindow.events[i].bytes, byCli.events[i].bytes);
        }
    }

    // The window's channels open every matching device; only the one the run
    // works on is captured.
    void onlyTheRunsDevice() {
        Pair pair;
        VirtualClock clock;
        sim::SimHidBackend backend(clock);
        PlugFor(backend, pair.config, PlugOptions().Version(kDeviceVersion));
        PlugFor(backend, pair.config, PlugOptions().Version(kDeviceVersion));
        QTemporaryDir dir;
        capture::Writer writer;
        QVERIFY(writer.Open(QFile::encodeName(dir.filePath("c.jsonl")).toStdString()));
        QVERIFY(WindowRun(backend, &writer).outcome.startsWith("completed: "));
        QVERIFY(writer.Close());
        const capture::Capture capture = Load(dir.filePath("c.jsonl"));
        QCOMPARE(capture.header.path, std::string("sim0"));
        QStringList opened;
        for (const capture::Event &e : capture.events)
            if (e.kind == capture::Event::Kind::Open)
                opened << QString::fromStdString(e.text);
        QCOMPARE(opened, (QStringList{"sim0", "sim0"})); // Connect's channel, Update's
    }

    // Every capture stored in the tests, through both faces.
    void stored_data() {
        QTest::addColumn<QString>("name");
        const QStringList names =
            QDir(CAPTURES_DIR).entryList({"*.capture.jsonl"}, QDir::Files, QDir::Name);
        QVERIFY(!names.isEmpty());
        for (const QString &name : names)
            QTest::newRow(qPrintable(name)) << name;
    }
    void stored() {
        QFETCH(QString, name);
        Pair pair;
        const capture::Capture capture = Load(Stored(name));
        QVERIFY(!capture.events.empty());
        const Run expected = ReadLines(Stored(QString(name).replace(".capture.jsonl", ".lines")));
        QVERIFY(!expected.outcome.isEmpty());
        ReplaysAs(capture, expected);
    }

    // A reply edited in the capture is what the host sees: the version the
    // device reports after the download, in the last start reply.
    void editedReplyGivesEditedOutcome() {
        Pair pair;
        capture::Capture capture = Load(Stored("normal-download.capture.jsonl"));
        capture::Event *last = nullptr;
        for (capture::Event &e : capture.events)
            if (e.kind == capture::Event::Kind::Read &&
                e.bytes[2] == int(frames::Command::Start) + frames::kAcceptanceOffset)
                last = &e;
        QVERIFY(last != nullptr);
        QCOMPARE(int(last->bytes[5]), 0x0A);
        last->bytes[5] = 0x0B;
        const Run expected = ReadLines(Stored("normal-download.lines"));
        QString divergence;
        size_t left = 0;
        const Run cli = Replay(
            capture, [](HidBackend &b) { return CliRun(b); }, divergence, left);
        QCOMPARE(divergence, QString());
        const QString done = "Update complete, new version is FW v01.02.0B";
        QCOMPARE(cli.outcome, "completed: " + done);
        QCOMPARE(cli.lines, expected.lines.mid(0, expected.lines.size() - 1) << done);
    }

    // A host that sends one frame differently is caught at that frame.
    void hostChangeIsDivergence() {
        Pair pair;
        const capture::Capture capture = Load(Stored("normal-download.capture.jsonl"));
        // One byte of the second block changed: its frame differs.
        pair.image.m_pBuffer[20] ^= 0xFF;
        StampImage(pair.config, pair.image);
        WriteBundle(pair.config, pair.image);
        std::vector<unsigned char> sent;
        size_t index = 0;
        int blocks = 0;
        for (const capture::Event &e : capture.events) {
            if (e.kind != capture::Event::Kind::Write || !sent.empty())
                continue;
            if (e.bytes[2] == int(frames::Command::Data) && blocks++ == 1)
                sent = e.bytes;
            else
                ++index;
        }
        QVERIFY(!sent.empty());
        QString divergence;
        size_t left = 0;
        const Run cli = Replay(
            capture, [](HidBackend &b) { return CliRun(b); }, divergence, left);
        QVERIFY(cli.outcome.startsWith("failed: "));
        const QString expected =
            QString("the host's frame %1 differs from the capture: expected %2, received ")
                .arg(index)
                .arg(QString::fromStdString(capture::Hex(sent.data(), sent.size())));
        QVERIFY2(divergence.startsWith(expected), qPrintable(divergence));
        QVERIFY(
            !divergence.endsWith(QString::fromStdString(capture::Hex(sent.data(), sent.size()))));
    }

    // Malformed, truncated and foreign input is refused with its line and
    // what is wrong; version 1's rules hold for version 1.
    void readerRefuses_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        const QByteArray head = QByteArray::fromStdString(capture::HeaderLine(capture::Header()));
        const QByteArray v1 = QByteArray(head).replace("\"version\":2", "\"version\":1");
        const QByteArray end = "{\"dt\":0,\"ev\":\"end\"}\n";
        const QByteArray v1End = "{\"t\":9,\"ev\":\"end\"}\n";
        const QByteArray data = "{\"dt\":1,\"ev\":\"data\",\"b64\":\"AAAAAAAAAAAAAAAAAAAAAA==\"}\n";
        QTest::newRow("empty") << QByteArray() << "line 1: empty: no capture";
        QTest::newRow("foreign JSON")
            << QByteArray("{\"a\":1}\n") << "line 1: \"format\" is missing";
        QTest::newRow("not JSON") << QByteArray("hello\n")
                                  << "line 1: not JSON: illegal value at offset 1";
        QTest::newRow("not an object") << QByteArray("[1]\n") << "line 1: not a JSON object";
        QTest::newRow("another format")
            << QByteArray(head).replace("updater-capture", "other") + end
            << "line 1: not a capture: the format is \"other\", not \"updater-capture\"";
        QTest::newRow("newer version")
            << QByteArray(head).replace("\"version\":2", "\"version\":3") + end
            << "line 1: format version 3: this program reads versions 1 to 2";
        QTest::newRow("no end line") << head + "{\"dt\":1,\"ev\":\"out\",\"b64\":\"AA==\"}\n"
                                     << "line 2: the last line is not the end line: the capture "
                                        "is truncated";
        QTest::newRow("cut mid-line") << head + "{\"dt\":1,\"ev\":\"out\",\"b6"
                                      << "line 2: cut short (no end of line): the capture is "
                                         "truncated";
        QTest::newRow("not base64") << head + "{\"dt\":1,\"ev\":\"in\",\"b64\":\"A*==\"}\n" + end
                                    << "line 2: \"b64\" is not 1 to 64 bytes in base64";
        QTest::newRow("too long a report") << head + "{\"dt\":1,\"ev\":\"in\",\"b64\":\"" +
                                                  QByteArray(65, 'x').toBase64() + "\"}\n" + end
                                           << "line 2: \"b64\" is not 1 to 64 bytes in base64";
        QTest::newRow("data after no data frame")
            << head + data + end << "line 2: a data line that follows no data frame";
        QTest::newRow("data after an open")
            << head + "{\"dt\":1,\"ev\":\"out\",\"b64\":\"" +
                   QByteArray(
                       reinterpret_cast<const char *>(frames::DataFrame(0, 0, kBlock).data()),
                       frames::kFrameSize)
                       .toBase64() +
                   "\"}\n{\"dt\":1,\"ev\":\"open\",\"path\":\"p\"}\n" + data + end
            << "line 4: a data line that follows no data frame";
        QTest::newRow("a block not 16 bytes")
            << head + "{\"dt\":1,\"ev\":\"data\",\"b64\":\"AAAA\"}\n" + end
            << "line 2: a data line's block is not 16 bytes";
        QTest::newRow("negative time") << head + "{\"dt\":-1,\"ev\":\"gone\"}\n" + end
                                       << "line 2: \"dt\" is not a whole number from 0 to "
                                          "1000000000000";
        QTest::newRow("a fraction") << head + "{\"dt\":1.5,\"ev\":\"gone\"}\n" + end
                                    << "line 2: \"dt\" is not a whole number from 0 to "
                                       "1000000000000";
        QTest::newRow("time past its bound")
            << head + "{\"dt\":1000000000000,\"ev\":\"gone\"}\n{\"dt\":1,\"ev\":\"gone\"}\n" + end
            << "line 3: its time is past 1000000000000 microseconds";
        QTest::newRow("unknown event") << head + "{\"dt\":1,\"ev\":\"sideways\"}\n" + end
                                       << "line 2: unknown event \"sideways\"";
        QTest::newRow("unknown field") << head + "{\"dt\":1,\"ev\":\"gone\",\"x\":\"y\"}\n" + end
                                       << "line 2: unknown field \"x\"";
        QTest::newRow("after the end") << head + end + end << "line 3: a line after the end line";
        QTest::newRow("version 1: odd hex")
            << v1 + "{\"t\":1,\"ev\":\"in\",\"hex\":\"abc\"}\n" + v1End
            << "line 2: \"hex\" is not 1 to 64 bytes in lower-case hex";
        QTest::newRow("version 1: time going back")
            << v1 + "{\"t\":5,\"ev\":\"gone\"}\n{\"t\":4,\"ev\":\"gone\"}\n" + v1End
            << "line 3: its time 4 is before the line above's 5";
        QTest::newRow("version 1: no data lines")
            << v1 + data + v1End << "line 2: \"t\" is missing";
        QTest::newRow("compressed: not gzip inside")
            << QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18)
            << "compressed: not a readable gzip stream: invalid block type";
        QTest::newRow("compressed: its end missing")
            << Gzip(head + end).chopped(8)
            << "compressed: the gzip stream stops short of its end: the capture is truncated";
        QTest::newRow("compressed: cut in its header")
            << Gzip(head + end).left(5)
            << "compressed: the gzip stream stops short before any text: the capture is "
               "truncated or damaged";
        // What a message quotes of the file is escaped, and a long word cut short.
        QTest::newRow("control characters quoted")
            << head + "{\"dt\":1,\"ev\":\"\\u001b]0;owned\\u0007\"}\n" + end
            << "line 2: unknown event \"\\x1b]0;owned\\x07\"";
        QTest::newRow("a line break quoted")
            << QByteArray(head).replace("updater-capture", "x\\noutcome: completed") + end
            << "line 1: not a capture: the format is \"x\\noutcome: completed\", not "
               "\"updater-capture\"";
        QTest::newRow("a long word quoted")
            << head + "{\"dt\":1,\"ev\":\"gone\",\"" + QByteArray(100, 'k') + "\":1}\n" + end
            << "line 2: unknown field \"" + QString(64, 'k') + "\"...";
    }
    void readerRefuses() {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        capture::Capture capture;
        std::string what;
        QVERIFY(!capture::Parse(text.toStdString(), capture, what));
        QCOMPARE(QString::fromStdString(what), error);
    }

    // Any input is read within the limits or refused naming the one it
    // passed, and what was read so far never holds more events than allowed:
    // plain, compressed, and gzip streams that inflate to hundreds of MiB
    // (read only as far as the limit). Small limits stand for the product's.
    void readerLimits_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<capture::Limits>("limits");
        QTest::addColumn<QString>("error");
        const std::string head = capture::HeaderLine(capture::Header());
        const std::string gone = "{\"dt\":0,\"ev\":\"gone\"}\n";
        const std::string end = "{\"dt\":0,\"ev\":\"end\"}\n";
        std::string gones; // past 64 KiB
        for (int i = 0; i < 3200; ++i)
            gones += gone;
        const auto limits = [](size_t text, size_t events, size_t line) {
            capture::Limits l;
            l.text = text;
            l.events = events;
            l.line = line;
            return l;
        };
        const capture::Limits text64k = limits(size_t(64) << 10, 1000000, 512);
        const capture::Limits events5 = limits(size_t(64) << 10, 5, 512);
        const auto bytes = [](const std::string &s) { return QByteArray::fromStdString(s); };
        const QString pastText =
            "compressed: more than 65536 bytes of text, the most a capture may hold";
        const QString pastEvents = "line 7: more than 5 events, the most a capture may hold";
        const QString pastLine = "line 2: longer than 512 bytes, the most a line may be";
        // 505 MiB of text in some 1.3 MiB.
        const size_t bomb = (size_t(505) << 20) / gone.size();

        QTest::newRow("plain, past the text")
            << bytes(head + gones + end) << text64k
            << "larger than 65536 bytes, the most a capture may be";
        QTest::newRow("compressed, past the text")
            << bytes(gzip_kit::Compressed(head + gones + end)) << text64k << pastText;
        QTest::newRow("a bomb, past the text")
            << bytes(gzip_kit::Repeated(head, gone, bomb)) << text64k << pastText;
        // A reader that inflated all first would find the damage instead.
        QTest::newRow("damaged past the text")
            << bytes(gzip_kit::DamagedAfter(head + gones)) << text64k << pastText;
        QTest::newRow("plain, past the events")
            << bytes(head + gones.substr(0, 6 * gone.size()) + end) << events5 << pastEvents;
        QTest::newRow("a bomb, past the events")
            << bytes(gzip_kit::Repeated(head, gone, bomb)) << events5 << pastEvents;
        const std::string open = "{\"dt\":0,\"ev\":\"open\",\"path\":\"" + std::string(600, 'x');
        QTest::newRow("a line past its limit")
            << bytes(head + open + "\"}\n" + end) << events5 << pastLine;
        QTest::newRow("a line past its limit, never ended")
            << bytes(head + open) << events5 << pastLine;
        QTest::newRow("a bomb of one line")
            << bytes(gzip_kit::Repeated(head, std::string(1000, 'x'), size_t(1) << 19)) << events5
            << pastLine;
        QTest::newRow("within every limit")
            << bytes(gzip_kit::Compressed(head + gones.substr(0, 5 * gone.size()) + end)) << events5
            << QString();
    }
    void readerLimits() {
        QFETCH(QByteArray, data);
        QFETCH(capture::Limits, limits);
        QFETCH(QString, error);
        for (const bool cutAllowed : {false, true}) {
            capture::Capture capture;
            capture::Cut cut;
            std::string what;
            const bool read = capture::Parse(data.toStdString(), capture, what,
                                             cutAllowed ? &cut : nullptr, limits);
            QCOMPARE(read, error.isEmpty());
            QCOMPARE(QString::fromStdString(what), error);
            QVERIFY(capture.events.size() <= limits.events);
        }
    }

    // Only a regular file is read, and one larger than the limit is refused
    // unread: /dev/zero or a FIFO would otherwise be read for ever.
    void loadRefuses_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("a directory") << "directory"
                                     << "%1: not a regular file: a directory";
        QTest::newRow("a character device") << "/dev/zero"
                                            << "%1: not a regular file: a character device";
        QTest::newRow("a FIFO") << "fifo"
                                << "%1: not a regular file: a FIFO";
        QTest::newRow("2 GiB (sparse)") << "sparse"
                                        << "%1: larger than 64 MiB, the most a capture may be";
        QTest::newRow("missing") << "missing"
                                 << "%1: cannot be read: No such file or directory";
    }
    void loadRefuses() {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QString path = kind.startsWith('/') ? kind : dir.filePath(kind);
        if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "fifo") {
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "sparse") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30));
        }
        capture::Capture capture;
        std::string what;
        QVERIFY(!capture::Load(QFile::encodeName(path).toStdString(), capture, what));
        QCOMPARE(QString::fromStdString(what), error.arg(path));
    }

    // A capture's gzip stream cut before any text (a copy stopped early, a
    // run killed at once) is truncated, never an empty capture; and so is
    // one cut where only part of the first line inflates.
    void streamCutBeforeAnyLine_data() {
        QTest::addColumn<int>("kept"); // bytes of the writer's file
        for (const int kept : {2, 5, 10, 20, 40})
            QTest::addRow("%d bytes", kept) << kept;
    }
    void streamCutBeforeAnyLine() {
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString path = dir.filePath("c.capture.jsonl.gz");
        capture::Writer writer;
        QVERIFY(writer.Open(QFile::encodeName(path).toStdString()));
        HidDeviceInfo device;
        device.path = "/dev/hidraw0";
        writer.Opened(WaitClock::Steady().Now(), device);
        QVERIFY(writer.Close());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::string data = file.readAll().left(kept).toStdString();
        for (const bool cutAllowed : {false, true}) {
            capture::Capture capture;
            capture::Cut cut;
            std::string error;
            QVERIFY(!capture::Parse(data, capture, error, cutAllowed ? &cut : nullptr));
            const QString what = QString::fromStdString(error);
            QVERIFY2(what.endsWith("the capture is truncated") ||
                         what.endsWith("the capture is truncated or damaged"),
                     qPrintable(what));
        }
    }

    // Text from the file reaches the shown lines escaped: it can set no
    // title, end no line and forge none ("outcome: completed").
    void showEscapesTheFile() {
        capture::Capture c;
        c.header.program = "p\x1b]0;owned\x07";
        c.header.time = std::string("t\0u", 3);
        c.header.serial = "s\r";
        c.header.path = "/dev/hidraw0\noutcome: completed";
        c.header.pairVersion = "v\x7f";
        c.header.config = "c\xc2\x9b"; // U+009B, a terminal's CSI
        c.header.image = "img";
        capture::Event open;
        open.kind = capture::Event::Kind::Open;
        open.text = "\ropen\t";
        c.events.push_back(open);
        capture::Capture back;
        std::string error;
        QVERIFY2(capture::Parse(capture::Text(c), back, error), error.c_str());
        QCOMPARE(back.header.time, c.header.time); // the NUL read as it was written

        const std::string shown = capture::Show(back);
        for (const char ch : shown)
            QVERIFY2(
                ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f),
                qPrintable(QString("byte 0x%1").arg(int(static_cast<unsigned char>(ch)), 0, 16)));
        QVERIFY(shown.find("\xc2\x9b") == std::string::npos);
        const QStringList lines = QString::fromStdString(shown).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{"capture: format version 2, made by p\\x1b]0;owned\\x07, began "
                              "t\\x00u (UTC)",
                              "pair: v\\x7f from c\\u009b and img",
                              "device: 0000:0000, serial \"s\\r\", port \"\", at "
                              "/dev/hidraw0\\noutcome: completed"}));
        QCOMPARE(lines.value(4), QString("   0.000000  open \\ropen\\t"));
        QCOMPARE(lines.filter(QRegularExpression("^outcome: ")),
                 QStringList{"outcome: the device opened, nothing written after"});
    }

    // What the writer writes, the reader reads back, compressed or not:
    // strings with quotes and control characters, every kind of event, and
    // data frames given by their blocks where they follow each other (a
    // retry and the first after an open in full).
    void writerAndReaderAgree() {
        capture::Capture c;
        c.header.program = "p \"q\" \\ \t\x01";
        c.header.path = "/dev/hidraw0";
        c.header.vid = 0xFFFF;
        auto add = [&c](capture::Event::Kind kind, std::vector<unsigned char> bytes,
                        std::string text = std::string()) {
            capture::Event e;
            e.kind = kind;
            e.us = long(c.events.size()) * 7;
            e.bytes = std::move(bytes);
            e.text = std::move(text);
            c.events.push_back(e);
        };
        auto data = [](uint32_t address, uint32_t index) {
            const frames::Frame f = frames::DataFrame(address, index, kBlock);
            return std::vector<unsigned char>(f.begin(), f.end());
        };
        add(capture::Event::Kind::Open, {}, "x\ny");
        add(capture::Event::Kind::Write, data(0x8000, 0));
        add(capture::Event::Kind::Read, {0x00, 0xAB, 0xFF});
        add(capture::Event::Kind::Write, data(0x8010, 1));       // by its block
        add(capture::Event::Kind::Write, data(0x8010, 1));       // a retry
        add(capture::Event::Kind::WriteFailed, data(0x8020, 2)); // in full
        add(capture::Event::Kind::Write, data(0x8020, 2));       // by its block
        add(capture::Event::Kind::Write, data(0xFFFFFFF0, 0xFFFF));
        add(capture::Event::Kind::Write, data(0, 0)); // both wrap: by its block
        add(capture::Event::Kind::Gone, {});
        add(capture::Event::Kind::Open, {}, "again");
        add(capture::Event::Kind::Write, data(0x10, 1)); // after an open: in full
        const std::string text = capture::Text(c);
        QCOMPARE(QString::fromStdString(text).count("\"ev\":\"data\""), 3);

        for (const std::string &form :
             {text, Gzip(QByteArray::fromStdString(text)).toStdString()}) {
            capture::Capture back;
            std::string error;
            QVERIFY2(capture::Parse(form, back, error), error.c_str());
            QCOMPARE(back.header.program, c.header.program);
            QCOMPARE(back.header.vid, 0xFFFF);
            QCOMPARE(back.events.size(), c.events.size());
            for (size_t i = 0; i < c.events.size(); ++i) {
                QCOMPARE(back.events[i].kind, c.events[i].kind);
                QCOMPARE(back.events[i].us, c.events[i].us);
                QCOMPARE(back.events[i].bytes, c.events[i].bytes);
                QCOMPARE(back.events[i].text, c.events[i].text);
            }
        }
    }

    // A capture that cannot be made is said, and the run goes on.
    void unwritableCaptureNeverStopsTheRun() {
        Pair pair;
        VirtualClock clock;
        sim::SimHidBackend backend(clock);
        auto device = PlugFor(backend, pair.config, PlugOptions().Version(kDeviceVersion));
        capture::Writer writer;
        QVERIFY(!writer.Open("/nonexistent-folder/x.jsonl"));
        const Run run = WindowRun(backend, &writer);
        QVERIFY(run.outcome.startsWith("completed: "));
        QVERIFY(FlashDiffers(*device, pair.config, pair.image).isEmpty());
        QVERIFY(!writer.Close());
        const QString problem(
            "/nonexistent-folder/x.jsonl cannot be made: No such file or directory");
        QCOMPARE(QString::fromStdString(writer.Error()), problem);
        // Said in the window's log pane, once, where the operator looks.
        QCOMPARE(run.lines.count("Can't keep the capture: " + problem), 1);
    }

    // What a killed run leaves: refused as a whole capture; taken as far as
    // its whole lines go when a cut is allowed, which says where; replayed,
    // the device goes silent at the cut and the run fails there. Cut in its
    // text, or in its gzip stream as a kill leaves it.
    void partialCapture_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("after a whole line") << "line";
        QTest::newRow("in a line") << "half line";
        QTest::newRow("in the gzip stream") << "stream";
    }
    void partialCapture() {
        QFETCH(QString, where);
        Pair pair;
        QTemporaryDir dir;
        const Run recorded = Record(pair, {}, dir.path());
        QVERIFY(recorded.outcome.startsWith("completed: "));
        QFile file(OnlyFile(dir.path()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray compressed = file.readAll();
        QList<QByteArray> lines = Gunzip(compressed).split('\n');
        QCOMPARE(lines.takeLast(), QByteArray()); // the text ends with a whole line
        const int kept = int(lines.size()) / 2;   // mid-download, no end line
        QByteArray text = lines.mid(0, kept).join('\n') + '\n';
        if (where == "half line")
            text += lines[kept].left(lines[kept].size() / 2);
        if (where == "stream") // the end line and the trailer lost
            text = compressed.chopped(24);

        capture::Capture capture;
        std::string error;
        QVERIFY(!capture::Parse(text.toStdString(), capture, error));
        QVERIFY2(QString::fromStdString(error).endsWith("the capture is truncated"), error.c_str());
        capture::Cut cut;
        QVERIFY2(capture::Parse(text.toStdString(), capture, error, &cut), error.c_str());
        QVERIFY(cut.cut);
        if (where == "stream") {
            QVERIFY(cut.line > 2 && cut.line < lines.size());
        } else {
            QCOMPARE(cut.line, kept + 1);
        }
        QCOMPARE(int(capture.events.size()), cut.line - 2);

        QString divergence;
        size_t left = 0;
        const Run run = Replay(
            capture, [](HidBackend &b) { return CliRun(b); }, divergence, left, true);
        QCOMPARE(divergence, QString());
        QCOMPARE(left, size_t(0));
        QVERIFY2(run.outcome.startsWith("failed: "), qPrintable(run.outcome));
        // Before the cut the run went as recorded: the handshake's lines.
        QCOMPARE(run.lines.mid(0, 2), recorded.lines.mid(0, 2));
    }

    // Each event is readable in the file soon after it happens, before the
    // capture is closed; the end line only at the close.
    void eachEventOnDiskAsItHappens() {
        QTemporaryDir dir;
        const QString path = dir.filePath("c.jsonl.gz");
        capture::Writer writer;
        QVERIFY(writer.Open(QFile::encodeName(path).toStdString()));
        auto onDisk = [&path](bool whole = false) {
            capture::Capture c;
            capture::Cut cut;
            std::string error;
            const bool read = capture::Load(QFile::encodeName(path).toStdString(), c, error, &cut);
            return read && cut.cut != whole ? int(c.events.size()) : -1;
        };
        QCOMPARE(onDisk(), -1); // nothing yet, not even the first line
        HidDeviceInfo device;
        device.path = "sim0";
        const WaitClock::time_point t = WaitClock::Steady().Now();
        writer.Opened(t, device);
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), 1, 5000); // the first line and the open
        const unsigned char report[32] = {0x55, 0x4F, 0xC4};
        writer.Wrote(t, report, 32, true);
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), 2, 5000);
        writer.Read(t, report, 32);
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), 3, 5000);
        writer.Gone(t);
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(), 4, 5000);
        QVERIFY(writer.Close());
        QCOMPARE(onDisk(true), 4);
    }

    // A run killed mid-download leaves its capture readable up to the kill:
    // the first line, then every event, and no end.
    void killedRunLeavesItsEvents() {
        QTemporaryDir dir;
        QProcess demo;
        demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        demo.start(DEMO_EXE, {"--cli", "--quiet", "--capture", dir.path()});
        QVERIFY(demo.waitForStarted());
        // Events seen on disk while it runs; a kill must keep every one.
        auto events = [&dir](capture::Cut &cut) {
            const QStringList files =
                QDir(dir.path()).entryList({"*.capture.jsonl.gz"}, QDir::Files);
            capture::Capture c;
            std::string error;
            return !files.isEmpty() &&
                           capture::Load(QFile::encodeName(dir.filePath(files[0])).toStdString(), c,
                                         error, &cut)
                       ? c.events
                       : std::vector<capture::Event>();
        };
        capture::Cut cut;
        size_t seen = 0;
        QTRY_VERIFY_WITH_TIMEOUT((seen = events(cut).size()) > 200, 60000);
        ::kill(pid_t(demo.processId()), SIGKILL);
        QVERIFY(demo.waitForFinished());
        QCOMPARE(demo.exitStatus(), QProcess::CrashExit);
        const std::vector<capture::Event> kept = events(cut);
        QVERIFY2(kept.size() >= seen, qPrintable(QString("%1 of %2").arg(kept.size()).arg(seen)));
        QVERIFY(cut.cut);
        QCOMPARE(kept.front().kind, capture::Event::Kind::Open);
        QVERIFY(std::count_if(kept.begin(), kept.end(), [](const capture::Event &e) {
                    return e.kind == capture::Event::Kind::Write;
                }) > 50);
    }

    // A capture shown as a person reads it: the frames as commands, their
    // replies, a retry, how the run ended, and where a killed run's was cut.
    void showTellsTheRun_data() {
        QTest::addColumn<int>("linesDropped"); // from the end: a kill's
        QTest::addColumn<QStringList>("shown");
        const QStringList always = {
            "device: 1234:5678, serial \"KT-CAP\", port \"\", at /dev/hidraw0",
            "   0.058101  start",
            "   0.140766    accepted, version 01.02.0A, after 82.665 ms",
            "   0.586885    not a reply to it: "
            "deadbeef5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a, after 11.776 ms",
            "   0.626478  data 1 at 0x00008010 (retry 1)",
            "   3.759890  version",
            "   3.778043  end"};
        QTest::newRow("whole")
            << 0
            << always + QStringList{"frames: 12 written (1 of them retries, 0 failed to write), "
                                    "12 replies read",
                                    "outcome: completed: the device accepted the end command"};
        QTest::newRow("cut")
            << 2
            << always + QStringList{"frames: 12 written (1 of them retries, 0 failed to write), "
                                    "11 replies read",
                                    "outcome: end had no reply",
                                    "cut at line 27: the run was killed, crashed or its disk "
                                    "filled up after the last event above"};
    }
    void showTellsTheRun() {
        QFETCH(int, linesDropped);
        QFETCH(QStringList, shown);
        QFile file(Stored("garbled-reply-retried.capture.jsonl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = file.readAll().split('\n');
        lines = lines.mid(0, lines.size() - 1 - linesDropped);
        capture::Capture c;
        capture::Cut cut;
        std::string error;
        QVERIFY2(capture::Parse((lines.join('\n') + '\n').toStdString(), c, error, &cut),
                 error.c_str());
        const QStringList text =
            QString::fromStdString(capture::Show(c, cut)).split('\n', Qt::SkipEmptyParts);
        for (const QString &line : shown)
            QVERIFY2(text.contains(line), qPrintable(line + "\nnot in\n" + text.join('\n')));
        QCOMPARE(text.last(), shown.last());
    }

    // --capture and --log-dir share a folder: a record and a capture per run,
    // named alike; a folder that cannot be written is refused before any
    // device is touched.
    void cliCaptureFolder() {
        Pair pair;
        QTemporaryDir dir;
        VirtualClock clock;
        sim::SimHidBackend backend(clock);
        auto device = PlugFor(backend, pair.config, PlugOptions().Version(kDeviceVersion));
        const Run run = CliRun(backend, {"--capture", dir.path(), "--log-dir", dir.path()});
        QVERIFY(run.outcome.startsWith("completed: "));
        QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 2);
        QVERIFY(files[0].endsWith(".capture.jsonl.gz"));
        QCOMPARE(QString(files[0]).replace(".capture.jsonl.gz", ".log"), files[1]);
        // zcat reads it: JSON lines, the first naming the format.
        QFile captured(dir.filePath(files[0]));
        QVERIFY(captured.open(QIODevice::ReadOnly));
        const QJsonObject first =
            QJsonDocument::fromJson(Gunzip(captured.readAll()).split('\n').first()).object();
        QCOMPARE(first["format"].toString(), QString("updater-capture"));
        QCOMPARE(first["version"].toInt(), capture::kVersion);

        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const size_t frames = device->frameCount();
        const Run refused = CliRun(backend, {"--capture", dir.filePath("file/sub")});
        QCOMPARE(refused.outcome, QString("error: Can't write captures to %1: Not a directory")
                                      .arg(dir.filePath("file/sub")));
        QCOMPARE(device->frameCount(), frames);
    }
};

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
