// SPDX-License-Identifier: MIT
// The kit's own rule for "the flash holds the image", which every other test
// leans on: each section's bytes, wherever its device address puts them.
#include "Fixtures.h"
#include "SimDevices.h"

#include <QtTest>

using Bytes = std::vector<unsigned char>;

class TestTestkit : public QObject {
    Q_OBJECT
private slots:
    // Sections of 40 bytes at 0x8000 and 20 at 0x9000; image byte n is n. The
    // flash holds both sections, erased around them, then one byte is
    // overwritten with 0x00.
    void flashDiffers_data() {
        QTest::addColumn<uint>("base");
        QTest::addColumn<int>("size");
        QTest::addColumn<uint>("poke"); // 0: none
        QTest::addColumn<QString>("differs");
        QTest::newRow("holds the image") << 0x8000u << 0x1020 << 0u << "";
        QTest::newRow("the second section's fifth byte")
            << 0x8000u << 0x1020 << 0x9004u
            << "flash differs at 0x00009004: 0x34 expected, 0x00 found";
        QTest::newRow("behind a section, in its last block") << 0x8000u << 0x1020 << 0x9014u << "";
        QTest::newRow("flash ends inside the second section")
            << 0x8000u << 0x1010 << 0u << "flash lacks 0x00009010 (outside the device's flash)";
        QTest::newRow("flash starts after the first section's start")
            << 0x8010u << 0x1010 << 0u << "flash lacks 0x00008000 (outside the device's flash)";
    }
    void flashDiffers() {
        QFETCH(uint, base);
        QFETCH(int, size);
        QFETCH(uint, poke);
        QFETCH(QString, differs);
        const UpdaterConfig c = SampleConfig({Section(0, 40, 0x8000), Section(48, 20, 0x9000)}, 68);
        CBinBuffer image(c.m_iBinSize);
        for (int i = 0; i < image.m_iBufferSize; ++i)
            image.m_pBuffer[i] = static_cast<unsigned char>(i);
        Bytes flash(size_t(size), 0xFF);
        for (const BinSection &s : c.m_vecSections)
            for (int i = 0; i < s.size; ++i) {
                const int64_t at = int64_t(s.mcuStartAddr) + i - base;
                if (at >= 0 && at < size)
                    flash[size_t(at)] = image.m_pBuffer[s.binStartAddr + i];
            }
        if (poke != 0)
            flash[poke - base] = 0x00;
        QCOMPARE(FlashDiffers(flash, base, c, image), differs);
    }
};

QTEST_APPLESS_MAIN(TestTestkit)
#include "tst_testkit.moc"
