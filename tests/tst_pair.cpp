// SPDX-License-Identifier: MIT
#include "PairCases.h"
#include "pair/Pair.h"
#include "pair/Version.h"

#include <QTemporaryDir>
#include <QtTest>

// Checks how an update pair, an XML configuration and a binary image in one folder, is loaded or
// refused, and how the version in an image is read and compared with a device's. Qt Test runs a
// slot once per row of its `_data` partner, and QFETCH finds the row's values by column name. The
// loading tests put real files in a temporary folder and call LoadPair on it, while the version
// tests work on values in memory. The slots share no members, so they can run in any order.
class TestPair : public QObject {
    Q_OBJECT
private slots:
    // AddRows has to declare the columns `damage`, `message` and `details` with the types that
    // refused() fetches.
    void refused_data() { pair_cases::AddRows(); }
    void refused() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        // The row's details are replaced by what MakeFolder returns for this folder, and all later
        // comparisons use the returned list.
        details = pair_cases::MakeFolder(dir.path(), damage, details);
        UpdatePair pair;
        PairRefusal refusal;
        QStringList logged;
        QVERIFY(!LoadPair(dir.path().toStdString(), pair, refusal,
                          [&logged](const char *line) { logged << line; }));
        QCOMPARE(QString::fromStdString(refusal.message.English()), message);
        QCOMPARE(pair_cases::Lines(refusal.details), details);
        // Only the "empty" damage expects a hint, equal to the first detail line, so that row's
        // details must not be empty. Any other refusal must leave the hint empty.
        QCOMPARE(QString::fromStdString(refusal.hint.English()),
                 damage == "empty" ? details[0] : QString());
        // The checks' lines came as they were made, and close the details.
        QCOMPARE(details.mid(details.size() - logged.size()), logged);
    }

    // The version an image installs, read at each section's verAddr; bytes
    // that lie outside the image make it unknown, and nothing is read there.
    void imageVersion_data() {
        QTest::addColumn<QList<int>>("verAddrs");
        QTest::addColumn<QList<int>>("verLens");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("text");
        QTest::newRow("in configuration order, not address order")
            << QList<int>{4, 0} << QList<int>{2, 1} << true << "04.05.00";
        QTest::newRow("no bytes at all") << QList<int>{0, 0} << QList<int>{0, 0} << true << "";
        // The -1 would make the image unknown if it were checked, but its length is 0, so only
        // offset 2 counts.
        QTest::newRow("a share of 0 is not read, wherever it points")
            << QList<int>{-1, 2} << QList<int>{0, 1} << true << "02";
        QTest::newRow("the last byte of the image")
            << QList<int>{31} << QList<int>{1} << true << "1F";
        QTest::newRow("one byte past the end") << QList<int>{31} << QList<int>{2} << false << "";
        // One section out of range is enough: the readable byte at offset 0 is not reported as a
        // partial version.
        QTest::newRow("after the image") << QList<int>{0, 32} << QList<int>{1, 1} << false << "";
        // The range covers offsets -1 and 0, so it is refused although its second byte lies inside
        // the image.
        QTest::newRow("before the image") << QList<int>{-1} << QList<int>{2} << false << "";
        // verAddr + verLen overflows an int.
        QTest::newRow("at the end of the offsets")
            << QList<int>{0x7fffffff} << QList<int>{3} << false << "";
        // Cut to what a reply carries: the second section's bytes are never
        // wanted, so their place does not matter.
        QStringList first29;
        // 29 is a 32-byte frame less the three bytes in front of the version, so the expected text
        // runs from 00 to 1C.
        for (int i = 0; i < 29; ++i)
            first29 << QString::asprintf("%02X", i);
        QTest::newRow("past a reply's room")
            << QList<int>{0, 1000} << QList<int>{29, 1} << true << first29.join('.');
    }
    void imageVersion() {
        QFETCH(QList<int>, verAddrs);
        QFETCH(QList<int>, verLens);
        QFETCH(bool, known);
        QFETCH(QString, text);
        std::vector<BinSection> sections;
        // The two lists are read in step, so a row needs a length for each address. Sections keep
        // the row's order, which the expected text follows.
        for (int i = 0; i < verAddrs.size(); ++i) {
            BinSection s;
            s.verAddr = verAddrs[i];
            s.verLen = verLens[i];
            sections.push_back(s);
        }
        CBinBuffer image(32);
        // Each byte holds its own offset, so the text shows which places were read: address 4 with
        // length 2 gives "04.05".
        for (int i = 0; i < 32; ++i)
            image.m_pBuffer[i] = static_cast<unsigned char>(i);
        const version::ImageVersion got = version::OfImage(image, sections);
        QCOMPARE(got.known, known);
        QCOMPARE(QString::fromStdString(got.text), text);
        // A known version without bytes is labelled with a bare "v", not "unknown".
        QCOMPARE(QString::fromStdString(version::Label(got)), known ? 'v' + text : "unknown");
    }

    // Equal or not: no order, and what cannot be compared is never the same.
    void sameVersion_data() {
        QTest::addColumn<bool>("known");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal") << true << "01.03.01"
                               << "01.03.01" << true;
        QTest::newRow("older device") << true << "01.03.01"
                                      << "01.02.0A" << false;
        QTest::newRow("newer device") << true << "01.03.01"
                                      << "01.04.00" << false;
        QTest::newRow("unknown image") << false << ""
                                       << "01.03.01" << false;
        // The two texts are equal here, so only the `known` flag can make the answer false.
        QTest::newRow("unknown image, empty device") << false << ""
                                                     << "" << false;
        // Being known and equal is not enough either: two empty texts give nothing to compare.
        QTest::newRow("both empty: no version bytes at all") << true << ""
                                                             << "" << false;
    }
    void sameVersion() {
        QFETCH(bool, known);
        QFETCH(QString, image);
        QFETCH(QString, device);
        QFETCH(bool, same);
        QCOMPARE(version::Same({known, image.toStdString()}, device.toStdString()), same);
    }

    void accepted() {
        QTemporaryDir dir;
        const UpdaterConfig c = pair_cases::Config();
        pair_cases::Write(dir.filePath("Updater.xml"),
                          QByteArray::fromStdString(UpdaterConfigXml(c)));
        // Built from the same configuration that was written as XML, so the two files belong
        // together.
        const CBinBuffer image = SampleImage(c);
        QVERIFY(image.Save(dir.filePath("Updater.bin").toStdString()));
        // A relative path with a trailing slash names the same folder.
        const QString relative = QDir::current().relativeFilePath(dir.path()) + "/";
        UpdatePair pair;
        PairRefusal refusal;
        QVERIFY(LoadPair(relative.toStdString(), pair, refusal));
        // The stored folder is the cleaned full path, with neither the relative form nor the
        // trailing slash that was passed in.
        QCOMPARE(QString::fromStdString(pair.resources), QDir::cleanPath(dir.path()));
        QCOMPARE(pair.config.m_iVid, 0x1234);
        QCOMPARE(pair.config.m_vecSections.size(), size_t(2));
        QVERIFY(pair.image == image);
        // An accepted pair leaves no check lines behind; this call also shows that the line
        // callback may be omitted.
        QVERIFY(pair.lines.empty());
    }
};

// The main function made here creates no application object, so a test added to this class cannot
// rely on one, for example for an event loop.
QTEST_APPLESS_MAIN(TestPair)
#include "tst_pair.moc"
