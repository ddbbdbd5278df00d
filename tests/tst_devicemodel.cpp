// SPDX-License-Identifier: MIT
#include "sim/DeviceModel.h"
#include "sim/FaultText.h"
#include "sim/ReplySchedule.h"

#include <QtTest>

using namespace sim;
using namespace frames;
using Bytes = std::vector<unsigned char>;
using Faults = std::vector<Fault>;
// QTest columns and QFETCH pass values through QVariant, which needs these types declared. The
// macro specialises a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(Faults)

namespace {

// Not zero, so that mixing up an address and an offset into the flash shows.
constexpr uint32_t kBase = 0x8000;

// Consecutive values make a misplaced byte visible: Block(0x30) is 0x30 to 0x3F, so the byte at
// offset 2 is 0x32.
Bytes Block(unsigned char first) {
    Bytes b(16);
    for (int i = 0; i < 16; ++i)
        b[size_t(i)] = static_cast<unsigned char>(first + i);
    return b;
}

// A vector can be shortened, altered and compared, which the tests do to build bad frames.
Bytes Of(const Frame &f) {
    return Bytes(f.begin(), f.end());
}
Bytes Cmd(Command c) {
    return Of(CommandFrame(c));
}
// The temporary block lives until the end of the full expression, so the pointer is valid
// throughout the DataFrame call.
Bytes Data(uint32_t address, unsigned char first = 0x10) {
    return Of(DataFrame(address, 0, Block(first).data()));
}

// Each call may change the mode, the flash and the count of a fault's uses, so the order of calls
// is part of a test.
Response Send(DeviceModel &m, const Bytes &frame) {
    return m.Receive(frame.data(), int(frame.size()));
}

// What the device answers to a frame: the reply's first four bytes, or
// "none".
QString Answer(const Response &r) {
    // The two failures are checked before the missing reply, so that they don't show up as a plain
    // "none". A held reply or a delay isn't shown here; tests for those read the fields directly.
    if (r.writeFails)
        return "write fails";
    if (r.vanish)
        return "vanish";
    if (!r.hasReply)
        return "none";
    // The fourth byte is the first version byte in a start reply, so it shows 01 there. A reply
    // cut short prints fewer bytes instead of reading past its end.
    return QByteArray(reinterpret_cast<const char *>(r.reply.data()),
                      int(qMin<size_t>(4, r.reply.size())))
        .toHex(' ');
}

// Bound to the start command, 0xC4, and to a single use, so in OnTheWire the erase frame is
// affected only through what the fault did to the start.
Fault Timed(FaultKind kind, int delayMs) {
    Fault f = MakeFault(kind, 0xC4, -1, 1);
    f.delayMs = delayMs;
    return f;
}

// What goes out, in order, when a start frame comes at 0 and an erase frame
// 1 ms later, at a latency of 2 ms: "<microseconds> <first bytes>".
QStringList OnTheWire(const Faults &faults) {
    DeviceModel m(kBase, 0x100, {1});
    for (const Fault &f : faults)
        m.AddFault(f);
    ReportQueue queue;
    // Time is just a number here: no clock is read and nothing sleeps, so the due times are exact.
    const TimePoint t0;
    const std::chrono::microseconds latency(2000);
    // The start frame must be sent first, since the erase is accepted only in upgrade mode.
    // Without faults the answers are due at 0 + 2000 and 1000 + 2000 microseconds.
    queue.Add(ReplySchedule(Send(m, Cmd(Command::Start)), t0, latency));
    queue.Add(
        ReplySchedule(Send(m, Cmd(Command::Erase)), t0 + std::chrono::milliseconds(1), latency));
    QStringList out;
    while (!queue.empty()) {
        const TimePoint due = queue.NextDue();
        // One microsecond early the queue must give nothing. If it does, the returned text matches
        // no expected list and the row fails.
        if (queue.PopDue(due - std::chrono::microseconds(1)))
            return {"a report before it was due"};
        const Bytes report = *queue.PopDue(due);
        out << QString::number(
                   std::chrono::duration_cast<std::chrono::microseconds>(due - t0).count()) +
                   " " +
                   QByteArray(reinterpret_cast<const char *>(report.data()),
                              int(qMin<size_t>(3, report.size())))
                       .toHex(' ');
    }
    return out;
}

// A parsed fault's fields, or its error.
QString Parsed(const QString &text) {
    Fault f;
    // If parsing succeeded without setting the kind, this value would show up in the result and
    // match no row.
    f.kind = FaultKind::WriteFail; // no text names it
    std::string error;
    if (!ParseFault(text.toStdString(), f, error))
        return "error: " + QString::fromStdString(error);
    // Negative values stay decimal, so an address that was not given reads as -1 and not as a long
    // row of hex digits.
    auto hex = [](qint64 n) { return n < 0 ? QString::number(n) : "0x" + QString::number(n, 16); };
    return QString("kind %1 command=%2 address=%3 skip=%4 times=%5 delay=%6")
        .arg(int(f.kind))
        .arg(hex(f.command))
        .arg(hex(f.address))
        .arg(f.skip)
        .arg(f.times)
        .arg(f.delayMs);
}

} // namespace

// The tests go from the inside out: the model's direct answers and flash, then faults, then the
// times at which replies leave, and last the text form of a fault. Each row builds a new model, so
// no mode or used-up fault carries over.
class TestDeviceModel : public QObject {
    Q_OBJECT
private slots:
    void replies_data() {
        QTest::addColumn<QList<Bytes>>("before"); // frames sent first
        QTest::addColumn<Bytes>("frame");
        QTest::addColumn<QString>("answer");
        // Most rows need the start frame first, because erase, data and end are refused outside
        // upgrade mode. In the third byte of an answer the low digit is the command's, and the
        // high digit is f for accepted or e for refused: erase, 0xC1, gives f1 or e1.
        const QList<Bytes> upgrade{Cmd(Command::Start)};
        QTest::newRow("start") << QList<Bytes>{} << Cmd(Command::Start) << "55 49 f4 01";
        QTest::newRow("erase outside upgrade mode")
            << QList<Bytes>{} << Cmd(Command::Erase) << "55 49 e1 00";
        QTest::newRow("erase") << upgrade << Cmd(Command::Erase) << "55 49 f1 00";
        QTest::newRow("data") << upgrade << Data(kBase) << "55 49 f2 00";
        // The block at 0x80F0 ends at 0x80FF, the last byte of the flash. One address further, in
        // the row for data past the flash, the block would reach 0x8100 and is refused.
        QTest::newRow("data, last block of flash")
            << upgrade << Data(kBase + 0x100 - 16) << "55 49 f2 00";
        QTest::newRow("data below the flash") << upgrade << Data(kBase - 16) << "55 49 e2 00";
        QTest::newRow("data past the flash")
            << upgrade << Data(kBase + 0x100 - 15) << "55 49 e2 00";
        // 0xFFFFFFF8 + 16 wraps to 8 in 32 bits, so a range check that compares a wrapped end
        // would let this block through.
        QTest::newRow("data near 4 GiB") << upgrade << Data(0xFFFFFFF8u) << "55 49 e2 00";
        // Changes one bit of the frame's last byte and leaves the address and data valid, so the
        // checksum alone causes the refusal.
        Bytes badSum = Data(kBase);
        badSum[31] ^= 1;
        QTest::newRow("data with a bad checksum") << upgrade << badSum << "55 49 e2 00";
        QTest::newRow("end") << upgrade << Cmd(Command::End) << "55 49 f3 00";
        QTest::newRow("end outside upgrade mode")
            << QList<Bytes>{} << Cmd(Command::End) << "55 49 e3 00";
        // A frame that isn't recognised gets silence, not a refusal code.
        Bytes wrongPrefix = Cmd(Command::Start);
        wrongPrefix[1] = 'X';
        QTest::newRow("not a command") << QList<Bytes>{} << wrongPrefix << "none";
        QTest::newRow("short frame") << QList<Bytes>{} << Bytes{0x55, 0x4F, 0xC4} << "none";
    }
    void replies() {
        QFETCH(QList<Bytes>, before);
        QFETCH(Bytes, frame);
        QFETCH(QString, answer);
        DeviceModel m(kBase, 0x100, {1, 2, 3});
        for (const Bytes &b : before)
            Send(m, b);
        const Response r = Send(m, frame);
        QCOMPARE(Answer(r), answer);
        if (r.hasReply)
            QCOMPARE(int(r.reply.size()), 32);
        // This includes refused and unanswered frames, so a test can see exactly what was sent.
        QCOMPARE(m.frames().back(), frame); // every frame is recorded
    }

    void flashFollowsTheCommands() {
        DeviceModel m(kBase, 0x40, {0xAA, 0xBB});
        const Response start = Send(m, Cmd(Command::Start));
        // The version starts at byte 3 of the reply. Two bytes were given, so the third is filled
        // with 0.
        QCOMPARE(Bytes(start.reply.begin() + 3, start.reply.begin() + 6), (Bytes{0xAA, 0xBB, 0}));
        QCOMPARE(m.flash(), Bytes(0x40, 0x00)); // old firmware until erased
        Send(m, Cmd(Command::Erase));
        QCOMPARE(m.flash(), Bytes(0x40, 0xFF));
        // Offset 0x10 is the second block. Comparing the whole flash also shows that the bytes
        // around it stay erased.
        Send(m, Data(kBase + 0x10, 0x30));
        Bytes expected(0x40, 0xFF);
        const Bytes block = Block(0x30);
        std::copy(block.begin(), block.end(), expected.begin() + 0x10);
        QCOMPARE(m.flash(), expected);
        Send(m, Cmd(Command::End));
        QCOMPARE(m.mode(), DeviceModel::Mode::End);
    }

    void faults_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("command");
        QTest::addColumn<qint64>("address");
        QTest::addColumn<int>("skip");
        QTest::addColumn<int>("times");
        QTest::addColumn<QStringList>(
            "answers"); // to: start, data at base, data at base+16, data at base, end
        // Command 0 matches every command, address -1 every address, and times -1 never runs out.
        // Skip is the number of matching frames let through before the fault begins.
        const int any = 0, data = 0xC2;
        QTest::newRow("refuse data always")
            << int(FaultKind::Refuse) << data << qint64(-1) << 0 << -1
            << QStringList{"55 49 f4 01", "55 49 e2 00", "55 49 e2 00", "55 49 e2 00",
                           "55 49 f3 00"};
        QTest::newRow("refuse data the first time")
            << int(FaultKind::Refuse) << data << qint64(-1) << 0 << 1
            << QStringList{"55 49 f4 01", "55 49 e2 00", "55 49 f2 00", "55 49 f2 00",
                           "55 49 f3 00"};
        // The address limits the fault to 0x8010, so both frames for the base address succeed.
        QTest::newRow("refuse only block 1")
            << int(FaultKind::Refuse) << data << qint64(kBase + 16) << 0 << -1
            << QStringList{"55 49 f4 01", "55 49 f2 00", "55 49 e2 00", "55 49 f2 00",
                           "55 49 f3 00"};
        QTest::newRow("silent to end")
            << int(FaultKind::Silent) << 0xC3 << qint64(-1) << 0 << -1
            << QStringList{"55 49 f4 01", "55 49 f2 00", "55 49 f2 00", "55 49 f2 00", "none"};
        // The start gets garbage and is not carried out. The fault is used up after that, but the
        // device is not in upgrade mode, so all later frames are refused.
        QTest::newRow("garbage") << int(FaultKind::Garbage) << 0xC4 << qint64(-1) << 0 << 1
                                 << QStringList{"de ad be ef", "55 49 e2 00", "55 49 e2 00",
                                                "55 49 e2 00", "55 49 e3 00"};
        // The commands are carried out and only the replies are cut, here to three bytes, which is
        // why the codes still say accepted.
        QTest::newRow("short") << int(FaultKind::Short) << any << qint64(-1) << 0 << -1
                               << QStringList{"55 49 f4", "55 49 f2", "55 49 f2", "55 49 f2",
                                              "55 49 f3"};
        // Skip 1 spares the start frame, and times 2 covers the next two frames. The third data
        // frame is answered normally.
        QTest::newRow("write fails twice")
            << int(FaultKind::WriteFail) << any << qint64(-1) << 1 << 2
            << QStringList{"55 49 f4 01", "write fails", "write fails", "55 49 f2 00",
                           "55 49 f3 00"};
        // Three frames pass and the fourth makes the device vanish. The model itself still answers
        // the next frame, so staying silent after a vanish is up to whatever sends the replies.
        QTest::newRow("vanish after 3 frames")
            << int(FaultKind::Vanish) << any << qint64(-1) << 3 << 1
            << QStringList{"55 49 f4 01", "55 49 f2 00", "55 49 f2 00", "vanish", "55 49 f3 00"};
    }
    void faults() {
        QFETCH(int, kind);
        QFETCH(int, command);
        QFETCH(qint64, address);
        QFETCH(int, skip);
        QFETCH(int, times);
        QFETCH(QStringList, answers);
        DeviceModel m(kBase, 0x100, {1});
        Fault f = MakeFault(FaultKind(kind), command, address, times);
        f.skip = skip;
        m.AddFault(f);
        QStringList got;
        // The base address is sent twice, so a row can tell a fault that ends after some uses from
        // one tied to an address.
        for (const Bytes &frame :
             {Cmd(Command::Start), Data(kBase), Data(kBase + 16), Data(kBase), Cmd(Command::End)})
            got << Answer(Send(m, frame));
        QCOMPARE(got, answers);
    }

    void versionFromTheWrittenFlash() {
        DeviceModel m(kBase, 0x100, {0x01, 0x02});
        // Entries are an address and a length. The first takes two bytes from 0x8012; the second
        // starts just past the flash and must not disturb the result.
        m.SetVersionInFlash({{kBase + 0x12, 2}, {kBase + 0x100, 1}}); // the last one past the flash
        // Asking for the version sends a start frame, so the first query is also what puts the
        // device in upgrade mode for the erase below.
        auto version = [&m] {
            const Bytes reply = Send(m, Cmd(Command::Start)).reply;
            return Bytes(reply.begin() + 3, reply.begin() + 6);
        };
        QCOMPARE(version(), (Bytes{0x01, 0x02, 0x00}));
        Send(m, Cmd(Command::Erase));
        QCOMPARE(version(), (Bytes{0x01, 0x02, 0x00})); // erased: not written yet
        Send(m, Data(kBase + 0x10, 0x40));
        // The block at 0x8010 starts with 0x40, so 0x8012 and 0x8013 hold 0x42 and 0x43. Until
        // they are written, the version given to the constructor is reported.
        QCOMPARE(version(), (Bytes{0x42, 0x43, 0x00}));
    }

    // The model doesn't wait: it returns the reply at once with the delay beside it, and has
    // already changed mode.
    void lateReplyCarriesItsDelay() {
        DeviceModel m(kBase, 0x100, {1});
        Fault f = MakeFault(FaultKind::Late);
        f.delayMs = 1234;
        m.AddFault(f);
        const Response r = Send(m, Cmd(Command::Start));
        QCOMPARE(Answer(r), QString("55 49 f4 01"));
        QCOMPARE(r.delayMs, 1234);
        QCOMPARE(m.mode(), DeviceModel::Mode::Upgrade);
    }

    void heldReplyComesWithTheNextFrame() {
        DeviceModel m(kBase, 0x100, {1});
        m.AddFault(MakeFault(FaultKind::Held, 0xC4, -1, 1));
        const Response first = Send(m, Cmd(Command::Start));
        QVERIFY(!first.hasReply);
        QCOMPARE(m.mode(), DeviceModel::Mode::Upgrade); // carried out all the same
        const Response second = Send(m, Cmd(Command::Erase));
        QCOMPARE(Bytes(second.heldReply.begin(), second.heldReply.begin() + 3),
                 (Bytes{0x55, 0x49, 0xF4}));
        QCOMPARE(Answer(second), QString("55 49 f1 00"));
        // A held reply is handed over once, with the next frame, and is then gone.
        QVERIFY(Send(m, Cmd(Command::End)).heldReply.empty());
    }

    // Both transports send what a frame earns through one schedule.
    void onTheWire_data() {
        QTest::addColumn<Faults>("faults"); // on the start frame
        QTest::addColumn<QStringList>("reports");
        using K = FaultKind;
        QTest::newRow("answers after the latency")
            << Faults{} << QStringList{"2000 55 49 f4", "3000 55 49 f1"};
        // The start's answer is due at 0 + 5000 + 2000 = 7000, after the erase's at 3000. The
        // queue goes by due time and not by the order of adding.
        QTest::newRow("a late answer goes after a later frame's")
            << Faults{Timed(K::Late, 5)} << QStringList{"3000 55 49 f1", "7000 55 49 f4"};
        // Both are due at 3000, and equal times keep the order in which they were added. The
        // refused start leaves the device outside upgrade mode, so the erase is refused too.
        QTest::newRow("a late refusal")
            << Faults{Timed(K::Refuse, 1)} << QStringList{"3000 55 49 e4", "3000 55 49 e1"};
        // The held answer leaves at 1000, the moment the erase frame arrives, with no latency
        // added. The erase is accepted because the held start was carried out.
        QTest::newRow("held: with the next frame, ahead of its answer")
            << Faults{Timed(K::Held, 0)} << QStringList{"1000 55 49 f4", "3000 55 49 f1"};
        // Unlike a held start, a silent one is not carried out, and the erase answer e1 shows it.
        QTest::newRow("silent") << Faults{Timed(K::Silent, 0)} << QStringList{"3000 55 49 e1"};
        QTest::newRow("write fails")
            << Faults{Timed(K::WriteFail, 0)} << QStringList{"3000 55 49 e1"};
        // The copy's delay counts from the answer, not from the frame: 2000 + 4000 = 6000.
        QTest::newRow("the duplicate comes its delay after the answer")
            << Faults{Timed(K::Duplicate, 4)}
            << QStringList{"2000 55 49 f4", "3000 55 49 f1", "6000 55 49 f4"};
        // The start is still carried out, so the erase is accepted. A reply of zero bytes must be
        // dropped, not queued as an empty report.
        QTest::newRow("an empty answer never goes out") << Faults{[] {
            Fault f = Timed(K::Short, 0);
            f.shortLength = 0;
            return f;
        }()} << QStringList{"3000 55 49 f1"};
        // Two extra reports follow the answer at 2000, due at 3000 and 4000. The first ties with
        // the erase answer and goes ahead of it, having been added earlier.
        Fault flood = Timed(K::Flood, 0);
        flood.floodCount = 2;
        QTest::newRow("a flood, a millisecond apart after the answer")
            << Faults{flood}
            << QStringList{"2000 55 49 f4", "3000 55 49 80", "3000 55 49 f1", "4000 01 01 55"};
        // A vanished device sends nothing more, its held answer included.
        QTest::newRow("vanish with an answer held")
            << Faults{Timed(K::Held, 0), MakeFault(K::Vanish, 0xC1, -1, 1)} << QStringList{};
    }
    void onTheWire() {
        QFETCH(Faults, faults);
        QFETCH(QStringList, reports);
        QCOMPARE(OnTheWire(faults), reports);
    }

    // updater-sim's --fault texts.
    void faultText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed");
        using K = FaultKind;
        // The error message lists the kinds in this order, so a new kind has to be added here as
        // well as in the table below.
        const QString kinds =
            "refuse silent late held garbage short vanish flood wrong-code duplicate";
        const struct {
            const char *name;
            K kind;
        } named[] = {
            {"refuse", K::Refuse},      {"silent", K::Silent},   {"late", K::Late},
            {"held", K::Held},          {"garbage", K::Garbage}, {"short", K::Short},
            {"vanish", K::Vanish},      {"flood", K::Flood},     {"wrong-code", K::WrongCode},
            {"duplicate", K::Duplicate}};
        // A kind alone gives the defaults: every command, every address, nothing skipped and no
        // end.
        for (const auto &n : named)
            QTest::newRow(n.name) << n.name
                                  << QString("kind %1 command=0x0 address=-1 skip=0 times=-1 "
                                             "delay=0")
                                         .arg(int(n.kind));
        QTest::newRow("every option")
            << "late,command=0xC2,address=0x8010,skip=2,times=3,delay=1500"
            << QString("kind %1 command=0xc2 address=0x8010 skip=2 times=3 delay=1500")
                   .arg(int(K::Late));
        // The upper limits are themselves allowed. A leading 0 means octal, so 010 is 8.
        QTest::newRow("decimal, octal, the largest values")
            << "refuse,command=255,address=0xFFFFFFFF,skip=010,times=2147483647,delay=2147483647"
            << QString("kind %1 command=0xff address=0xffffffff skip=8 times=2147483647 "
                       "delay=2147483647")
                   .arg(int(K::Refuse));
        QTest::newRow("the last of a repeated option")
            << "silent,times=1,times=2"
            << QString("kind %1 command=0x0 address=-1 skip=0 times=2 delay=0").arg(int(K::Silent));

        QTest::newRow("empty") << ""
                               << "error: unknown fault \"\" (one of " + kinds + ")";
        QTest::newRow("unknown kind") << "Refuse"
                                      << "error: unknown fault \"Refuse\" (one of " + kinds + ")";
        QTest::newRow("options without a kind")
            << ",times=1"
            << "error: unknown fault \"\" (one of " + kinds + ")";
        QTest::newRow("unknown option") << "refuse,count=2"
                                        << "error: unknown option \"count\" (command, address, "
                                           "skip, times or delay)";
        QTest::newRow("no value") << "refuse,times"
                                  << "error: \"times\" is not KEY=VALUE";
        // The comma starts another option, and an empty one has no equals sign.
        QTest::newRow("trailing comma") << "refuse,"
                                        << "error: \"\" is not KEY=VALUE";
        QTest::newRow("empty value") << "refuse,times="
                                     << "error: times=: not a number";
        QTest::newRow("not a number") << "refuse,skip=two"
                                      << "error: skip=two: not a number";
        // The whole value has to be a number; 5 isn't taken from 5ms.
        QTest::newRow("trailing text") << "late,delay=5ms"
                                       << "error: delay=5ms: not a number";
        // Cut to a byte, 0x1C2 would become 0xC2 and hit data frames, so it is rejected instead.
        QTest::newRow("command past a byte") << "refuse,command=0x1C2"
                                             << "error: command=0x1C2: out of range (0 to 255)";
        // -1 stands for every address inside a fault, but it can't be typed; leaving the option
        // out has that effect.
        QTest::newRow("negative address") << "refuse,address=-1"
                                          << "error: address=-1: out of range (0 to 4294967295)";
        QTest::newRow("address past 32 bits")
            << "refuse,address=0x100000000"
            << "error: address=0x100000000: out of range (0 to 4294967295)";
        QTest::newRow("negative skip") << "refuse,skip=-1"
                                       << "error: skip=-1: out of range (0 to 2147483647)";
        // The lower limit is 1 here and 0 for the other options. A fault without end is written by
        // omitting times.
        QTest::newRow("never applied") << "refuse,times=0"
                                       << "error: times=0: out of range (1 to 2147483647)";
        QTest::newRow("delay past an int")
            << "late,delay=2147483648"
            << "error: delay=2147483648: out of range (0 to 2147483647)";
    }
    void faultText() {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        QCOMPARE(Parsed(text), parsed);
    }
};

// Runs without creating an application object, since no test here needs an event loop. The moc
// include after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestDeviceModel)
#include "tst_devicemodel.moc"
