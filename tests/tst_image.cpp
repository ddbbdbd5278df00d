// SPDX-License-Identifier: MIT
#include "Fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

using Lines = QStringList;

namespace {

struct Verified {
    bool ok;
    Lines log;
};

Verified Verify(const UpdaterConfig &c, const CBinBuffer &image) {
    Verified v{false, {}};
    v.ok = VerifyBinSections(c, image, [&](const char *line) { v.log << QString::fromUtf8(line); });
    return v;
}

// Two sections of 0x40 and 0x20 bytes in a 0x60-byte image.
UpdaterConfig TwoSections() {
    return SampleConfig({Section(0, 0x40, 0x8000), Section(0x40, 0x20, 0x9000)}, 0x60);
}

} // namespace

class TestImage : public QObject {
    Q_OBJECT
private slots:
    void checksum() {
        unsigned char abc[] = {'a', 'b', 'c'};
        QCOMPARE(MakeChecksum(abc, 3), 0x126u);
        QCOMPARE(MakeChecksum(abc, 0), 0u);
        QCOMPARE(MakeChecksum(abc, -1), 0u);
        std::vector<unsigned char> ff(300, 0xFF);
        QCOMPARE(MakeChecksum(ff.data(), 300), 0x12AD4u);
    }

    void sections_data() {
        QTest::addColumn<int>("section"); // which section to damage
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("value");
        QTest::addColumn<Lines>("log");
        QTest::newRow("intact") << -1 << "" << 0 << Lines{};
        QTest::newRow("vid bytes swapped")
            << 0 << "vid" << 0x3412
            << Lines{"Error : Device vid error, requeset 0x1234, bin file is 0x3412"};
        QTest::newRow("pid")
            << 0 << "pid" << 0x0001
            << Lines{"Error : Device PID error, requeset 0x5678, bin file is 0x0001"};
        QTest::newRow("checksum of the second section counts from 0")
            << 1 << "checksum" << 0xBEEF
            << Lines{"Error : Section 1 Checksum error, requeset 0xbeef, bin file is 0x%1"};
        QTest::newRow("vidAddr outside the image")
            << 1 << "vidAddr" << 0x5F
            << Lines{"Error : Section 1 vidAddr 0x5f is outside the bin file (96 bytes)"};
        QTest::newRow("negative pidAddr")
            << 0 << "pidAddr" << -2
            << Lines{"Error : Section 0 pidAddr 0xfffffffe is outside the bin file (96 bytes)"};
        QTest::newRow("checksumAddr outside")
            << 0 << "checksumAddr" << 0x7FFFFFFF
            << Lines{
                   "Error : Section 0 checksumAddr 0x7fffffff is outside the bin file (96 bytes)"};
        QTest::newRow("checksum range past the end")
            << 1 << "size" << 0x30
            << Lines{"Error : Section 1 binStartAddr 0x40 with size 48 is outside the bin file (96 "
                     "bytes)"};
        // The checksum range (all but the last two bytes) fits; the contents do not.
        QTest::newRow("last byte past the end")
            << 1 << "size" << 0x21
            << Lines{"Error : Section 1 binStartAddr 0x40 with size 33 is outside the bin file (96 "
                     "bytes)"};
        QTest::newRow("negative size")
            << 1 << "size" << -1
            << Lines{"Error : Section 1 binStartAddr 0x40 with size -1 is outside the bin file (96 "
                     "bytes)"};
        QTest::newRow("negative binStartAddr")
            << 1 << "binStartAddr" << -16
            << Lines{"Error : Section 1 binStartAddr 0xfffffff0 with size 32 is outside the bin "
                     "file (96 bytes)"};
        QTest::newRow("end past INT_MAX")
            << 1 << "binStartAddr" << 0x7FFFFFF0
            << Lines{"Error : Section 1 binStartAddr 0x7ffffff0 with size 32 is outside the bin "
                     "file (96 bytes)"};
    }
    void sections() {
        QFETCH(int, section);
        QFETCH(QString, field);
        QFETCH(int, value);
        QFETCH(Lines, log);
        UpdaterConfig c = TwoSections();
        CBinBuffer image = SampleImage(c);
        if (section >= 0) {
            BinSection &s = c.m_vecSections[size_t(section)];
            const int at = field == "vid" ? s.vidAddr : field == "pid" ? s.pidAddr : s.checksumAddr;
            if (field == "vid" || field == "pid" || field == "checksum") {
                image.Set(at, static_cast<unsigned char>(value >> 8));
                image.Set(at + 1, static_cast<unsigned char>(value));
            }
            if (field == "vidAddr")
                s.vidAddr = value;
            if (field == "pidAddr")
                s.pidAddr = value;
            if (field == "checksumAddr")
                s.checksumAddr = value;
            if (field == "size")
                s.size = value;
            if (field == "binStartAddr")
                s.binStartAddr = value;
        }
        if (field == "checksum") {
            const BinSection &s = c.m_vecSections[1];
            const unsigned int sum =
                MakeChecksum(image.m_pBuffer + s.binStartAddr, s.size - 2) & 0xFFFF;
            log[0] = log[0].arg(sum, 4, 16, QLatin1Char('0'));
        }
        const Verified v = Verify(c, image);
        QCOMPARE(v.log, log);
        QCOMPARE(v.ok, log.isEmpty());
    }

    void firstFailureOnly() {
        UpdaterConfig c = TwoSections();
        CBinBuffer image = SampleImage(c);
        image.Set(c.m_vecSections[0].pidAddr, 0);
        image.Set(c.m_vecSections[1].checksumAddr, image.Get(c.m_vecSections[1].checksumAddr) ^ 1);
        QCOMPARE(Verify(c, image).log,
                 Lines{"Error : Device PID error, requeset 0x5678, bin file is 0x0078"});
    }

    void outOfRangeIds() {
        UpdaterConfig c = TwoSections();
        const CBinBuffer image = SampleImage(c);
        c.m_iVid = 0x11234; // low 16 bits equal the image's, the whole value does not
        QCOMPARE(Verify(c, image).log,
                 Lines{"Error : Device vid error, requeset 0x11234, bin file is 0x1234"});
    }

    void smallSections_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("ok");
        QTest::newRow("size 2, stored 0") << 2 << 0x0000 << true;
        QTest::newRow("size 2, stored 1") << 2 << 0x0001 << false;
        QTest::newRow("size 0, stored 0") << 0 << 0x0000 << true;
        QTest::newRow("size 3 sums its first byte") << 3 << 0x00AB << true;
        QTest::newRow("size 3, other value") << 3 << 0x00AC << false;
    }
    void smallSections() {
        QFETCH(int, size);
        QFETCH(int, stored);
        QFETCH(bool, ok);
        // Ids at 4..7, checksum at 8..9, the section at 0.
        UpdaterConfig c = SampleConfig({}, 16);
        BinSection s;
        s.size = size;
        s.vidAddr = 4;
        s.pidAddr = 6;
        s.checksumAddr = 8;
        c.m_vecSections = {s};
        unsigned char bytes[16] = {0xAB,
                                   0x01,
                                   0x02,
                                   0,
                                   0x12,
                                   0x34,
                                   0x56,
                                   0x78,
                                   static_cast<unsigned char>(stored >> 8),
                                   static_cast<unsigned char>(stored)};
        QCOMPARE(Verify(c, CBinBuffer(bytes, 16)).ok, ok);
    }

    void noSectionsPass() {
        const UpdaterConfig c = SampleConfig({}, 4);
        QVERIFY(Verify(c, CBinBuffer(4)).ok);
    }

    void stampedImagePasses() {
        // A 40-byte section whose checksum range covers another section's ids.
        UpdaterConfig c = SampleConfig({Section(0, 40, 0), Section(40, 24, 0x100)}, 64);
        c.m_vecSections[1].vidAddr = 10;
        CBinBuffer image(64);
        QVERIFY(StampImage(c, image));
        QVERIFY(Verify(c, image).ok);
        c.m_vecSections[1].checksumAddr = 63;
        QVERIFY(!StampImage(c, image));
    }
};

QTEST_APPLESS_MAIN(TestImage)
#include "tst_image.moc"
