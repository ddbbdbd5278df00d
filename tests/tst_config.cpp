// SPDX-License-Identifier: MIT
#include "config/ConfigWriter.h"
#include "config/UpdaterConfig.h"

#include <QTemporaryDir>
#include <QtTest>

using Lines = QStringList;

namespace {

// This text loads without a single log line, so a row built from it shows only what its own edit
// causes. The section at 0x20 comes before the one at 0x0 so that sorting by address would be
// noticed. Rows find their spot by exact text, so a change here can break the search strings
// below.
const char kValid[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<UpdaterInfo version="1.2">
  <deviceName>Widget 3000</deviceName>
  <vid>0x1234</vid>
  <pid>0xabCD</pid>
  <blockCount>10</blockCount>
  <bin size="0x60">
    <section binStartAddr="0x20" size="0x40" mcuStartAddr="0x8000" vidAddr="0x30" verLen="2" pidAddr="0x32" verAddr="0x34" checksumAddr="0x5E"/>
    <section binStartAddr="0x0" size="0x20" mcuStartAddr="0x4000" vidAddr="0x10" verLen="1" pidAddr="0x12" verAddr="0x14" checksumAddr="0x1E"/>
  </bin>
  <debug>
    <timeout>1500</timeout>
    <retryCount>3</retryCount>
  </debug>
</UpdaterInfo>
)";

// Ends with its own closing tag because it replaces the one in kValid. Two attributes are absent,
// yet the expected log names just verLen: loading stops at the first problem.
const char kThirdSection[] =
    R"(<section binStartAddr="0x0" size="0x1" mcuStartAddr="0x0" vidAddr="0x0" verAddr="0x0" checksumAddr="0x0"/>
  </bin>)";

// The config is returned even when ok is false, since some tests look at what a failed load leaves
// behind.
struct Loaded {
    bool ok = false;
    Lines log;
    UpdaterConfig config;
};

// Puts the text through a real file, because the loader takes a path. The directory is deleted on
// return, so everything a test needs must already be in the result. With writeFile false the path
// names a file that doesn't exist.
Loaded LoadText(const QByteArray &xml, bool writeFile = true) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Updater.xml");
    // The inner scope matters: the QFile destructor flushes and closes the file before the loader
    // opens it.
    if (writeFile) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(xml);
    }
    Loaded result;
    result.ok = LoadUpdaterConfig(path.toStdString(), result.config,
                                  [&](const char *line) { result.log << QString::fromUtf8(line); });
    return result;
}

// Replaces every occurrence, not just the first, so "debug>" changes the opening and the closing
// tag together and the XML stays well formed. Text that isn't found aborts the run; otherwise the
// row would quietly test the unedited file.
QByteArray Edited(const char *from, const char *to) {
    QByteArray xml(kValid);
    if (!xml.contains(from))
        qFatal("fixture text not found: %s", from);
    return xml.replace(from, to);
}

} // namespace

// Each test loads a variant of kValid and compares the result, the logged lines and the parsed
// fields. Qt Test pairs a slot with the slot of the same name plus _data and runs it once per row,
// so the two names must change together.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void valid() {
        const Loaded r = LoadText(kValid);
        QVERIFY(r.ok);
        QCOMPARE(r.log, Lines());
        const UpdaterConfig &c = r.config;
        QCOMPARE(c.m_strVersion, std::string("1.2"));
        QCOMPARE(c.m_strDeviceName, std::string("Widget 3000"));
        QCOMPARE(c.m_iVid, 0x1234);
        QCOMPARE(c.m_iPid, 0xabcd); // digits in either case after 0x
        QCOMPARE(c.m_iBlockCount, 10);
        QCOMPARE(c.m_iBinSize, 0x60);
        QCOMPARE(c.m_iTimeout, 1500);
        QCOMPARE(c.m_iRetryCount, 3);
        // Document order, whatever the addresses.
        QCOMPARE(int(c.m_vecSections.size()), 2);
        const BinSection &s = c.m_vecSections[0];
        QCOMPARE(s.binStartAddr, 0x20);
        QCOMPARE(s.size, 0x40);
        QCOMPARE(s.mcuStartAddr, 0x8000);
        QCOMPARE(s.vidAddr, 0x30);
        QCOMPARE(s.pidAddr, 0x32);
        QCOMPARE(s.verAddr, 0x34);
        QCOMPARE(s.verLen, 2);
        QCOMPARE(s.checksumAddr, 0x5E);
        QCOMPARE(c.m_vecSections[1].mcuStartAddr, 0x4000);
    }

    void items_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<Lines>("log");
        // For rows that differ from kValid by one replacement; rows with other input call newRow
        // themselves.
        auto row = [](const char *name, const char *from, const char *to, bool ok, Lines log) {
            QTest::newRow(name) << Edited(from, to) << ok << log;
        };
        QTest::newRow("empty file") << QByteArray() << false << Lines{"Can't parser config"};
        // The first 200 bytes end just before the first section, leaving bin and UpdaterInfo
        // unclosed.
        QTest::newRow("truncated")
            << QByteArray(kValid).left(200) << false << Lines{"Can't parser config"};
        QTest::newRow("not UTF-8")
            << Edited("Widget 3000", "Widg\xff\xfe 3000") << false << Lines{"Can't parser config"};
        row("no version", "UpdaterInfo version=\"1.2\"", "UpdaterInfo", false,
            {"Error : Can't read config version"});
        // A second name is an error, just like none or an empty one. Startup messages are treated
        // differently, see the last row.
        row("two device names", "<deviceName>", "<deviceName>A</deviceName><deviceName>", false,
            {"Error : Can't read decive name"});
        row("empty device name", "<deviceName>Widget 3000</deviceName>", "<deviceName/>", false,
            {"Error : Can't read decive name"});
        row("no vid", "<vid>0x1234</vid>", "", false, {"Error : Can't read vid"});
        row("no pid", "<pid>0xabCD</pid>", "", false, {"Error : Can't read pid"});
        row("no blockCount", "<blockCount>10</blockCount>", "", false,
            {"Error : Can't read blockCount"});
        row("no bin size", "<bin size=\"0x60\">", "<bin>", false,
            {"Error : Can't read file size field address"});
        // The sections close themselves, so renaming the start of the tag is enough to keep the
        // XML well formed.
        row("no section", "<section ", "<sector ", false, {"Error : No hava any bin section"});
        row("third section without verLen and pidAddr", "</bin>", kThirdSection, false,
            {"Error : Can't read section 3 verLen"});
        // This value occurs only in the second section, so the expected message also shows that
        // sections are counted from 1.
        row("section without pidAddr", " pidAddr=\"0x12\"", "", false,
            {"Error : Can't read section 2 PidAddr"});
        row("section without checksumAddr", " checksumAddr=\"0x1E\"", "", false,
            {"Error : Can't read section 2 CheksumAddr"});
        row("no timeout", "<timeout>1500</timeout>", "", false,
            {"Error : Can't read debug timeout"});
        row("no retryCount", "<retryCount>3</retryCount>", "", false,
            {"Error : Can't read debug retryCount"});
        row("no debug", "debug>", "dbg>", false, {"Error : Can't read debug timeout"});
        // A value that is too low is raised and logged, but the load still succeeds.
        row("timeout below the minimum", ">1500<", ">500<", true,
            {"timeout 500, less then 1000, timeout set to 1000"});
        // 0x3E8 would be 1000, but the timeout is read as decimal: reading stops at the x and
        // gives 0, which is then raised.
        row("timeout in hex reads as 0", ">1500<", ">0x3E8<", true,
            {"timeout 0, less then 1000, timeout set to 1000"});
        row("timeout at the minimum", ">1500<", ">1000<", true, {});
        row("retryCount 1", "<retryCount>3", "<retryCount>1", true,
            {"retryCount 1, less then 2, retryCount set to 2"});
        row("retryCount negative", "<retryCount>3", "<retryCount>-4", true,
            {"retryCount -4, less then 2, retryCount set to 2"});
        row("retryCount at the minimum", "<retryCount>3", "<retryCount>2", true, {});
        // Empty lines are dropped, but lines of blanks stay and indentation is kept, hence the
        // final entry of two blanks.
        row("startup message", "<debug>",
            "<startupMessage>\n    First line\n\n    Second line\n  </startupMessage><debug>", true,
            {"    First line", "    Second line", "  "});
        row("two startup messages", "<debug>",
            "<startupMessage>a</startupMessage><startupMessage>b</startupMessage><debug>", true,
            {});
    }
    void items() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(Lines, log);
        const Loaded r = LoadText(xml);
        // The log goes first: QCOMPARE leaves the test at the first mismatch, and a differing
        // message says more than a differing flag.
        QCOMPARE(r.log, log);
        QCOMPARE(r.ok, ok);
    }

    // Unlike an empty file, which logs a parse error, a missing file is reported by the return
    // value alone.
    void missingFileLogsNothing() {
        const Loaded r = LoadText(kValid, false);
        QVERIFY(!r.ok);
        QCOMPARE(r.log, Lines());
    }

    void minimumsAreApplied() {
        // Only the first replacement is checked by Edited; the chained one would do nothing if its
        // text were gone.
        const Loaded r =
            LoadText(Edited(">1500<", ">5<").replace("<retryCount>3", "<retryCount>0"));
        QVERIFY(r.ok);
        QCOMPARE(r.config.m_iTimeout, 1000);
        QCOMPARE(r.config.m_iRetryCount, 2);
        // Out of the int range: the nearest limit, no upper bound applied.
        const Loaded big = LoadText(Edited(">1500<", ">99999999999<"));
        QCOMPARE(big.config.m_iTimeout, 2147483647);
    }

    // A vid is read only as 0x followed by hex digits. Other forms leave the field at -1 and the
    // load still succeeds, so -1 can mean "not read" as well as 0xFFFFFFFF stored in an int.
    void scanForms_data() {
        QTest::addColumn<QByteArray>("vid");
        QTest::addColumn<int>("expected");
        QTest::newRow("lower-case prefix") << QByteArray("0x1a2B") << 0x1a2b;
        QTest::newRow("upper-case X leaves -1") << QByteArray("0X1234") << -1;
        QTest::newRow("leading blank leaves -1") << QByteArray(" 0x1234") << -1;
        QTest::newRow("decimal leaves -1") << QByteArray("4660") << -1;
        QTest::newRow("32-bit pattern") << QByteArray("0xFFFFFFFF") << -1;
        QTest::newRow("high bit") << QByteArray("0x80000000") << int(0x80000000u);
    }
    void scanForms() {
        QFETCH(QByteArray, vid);
        QFETCH(int, expected);
        const Loaded r = LoadText(Edited("<vid>0x1234<", ("<vid>" + vid + "<").constData()));
        QVERIFY(r.ok);
        QCOMPARE(r.config.m_iVid, expected);
    }

    // Section fields fall back to 0, not to -1 as vid does. Here an address lacks its 0x and a
    // length isn't a number.
    void sectionFieldsWithoutFormStartFromZero() {
        const Loaded r = LoadText(Edited("mcuStartAddr=\"0x4000\" vidAddr=\"0x10\" verLen=\"1\"",
                                         "mcuStartAddr=\"4000\" vidAddr=\"0x10\" verLen=\"one\""));
        QVERIFY(r.ok);
        QCOMPARE(r.config.m_vecSections[1].mcuStartAddr, 0);
        QCOMPARE(r.config.m_vecSections[1].verLen, 0);
    }

    // The writer and the loader must agree on number forms and escaping. The name is element text
    // and the version an attribute, so both carry characters that XML reserves. Timeout and retry
    // count lie above their minimums, or the loader would change them and add log lines.
    void writtenConfigReadsBack() {
        UpdaterConfig c;
        c.m_iVid = 0xABCD;
        c.m_iPid = 0x1;
        c.m_iBinSize = 0x20;
        c.m_iBlockCount = 2;
        BinSection s;
        s.size = 0x20;
        s.mcuStartAddr = 0x08000000;
        s.verLen = 3;
        s.checksumAddr = 0x1E;
        c.m_vecSections = {s};
        c.m_iTimeout = 2500;
        c.m_iRetryCount = 4;
        c.m_strDeviceName = "A & B <\"C\">";
        c.m_strVersion = "2.0 \"beta\"";
        QTemporaryDir dir;
        QFile f(dir.filePath("Updater.xml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(UpdaterConfigXml(c, "one\ntwo")));
        // Without the close, the text could still sit in the QFile buffer when the loader reads
        // the file.
        f.close();
        UpdaterConfig back;
        QStringList log;
        QVERIFY(LoadUpdaterConfig(f.fileName().toStdString(), back,
                                  [&](const char *line) { log << line; }));
        QCOMPARE(log, (QStringList{"one", "two"}));
        QCOMPARE(back.m_strDeviceName, c.m_strDeviceName);
        QCOMPARE(back.m_strVersion, c.m_strVersion);
        QCOMPARE(back.m_iVid, c.m_iVid);
        QCOMPARE(back.m_iPid, c.m_iPid);
        QCOMPARE(back.m_iTimeout, c.m_iTimeout);
        QCOMPARE(back.m_iRetryCount, c.m_iRetryCount);
        QCOMPARE(back.m_vecSections[0].mcuStartAddr, s.mcuStartAddr);
        QCOMPARE(back.m_vecSections[0].verLen, s.verLen);
        QCOMPARE(back.m_vecSections[0].checksumAddr, s.checksumAddr);
    }

    // A failed load doesn't clear the config: the two good sections remain, so callers must go by
    // the return value and not by the contents.
    void failedSectionKeepsEarlierOnes() {
        const Loaded r = LoadText(Edited("</bin>", kThirdSection));
        QVERIFY(!r.ok);
        QCOMPARE(int(r.config.m_vecSections.size()), 2);
    }
};

QTEST_APPLESS_MAIN(TestConfig)
#include "tst_config.moc"
