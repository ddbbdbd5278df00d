// SPDX-License-Identifier: MIT
#include "image/BinBuffer.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <vector>

using Bytes = std::vector<unsigned char>;
// The comparison table carries Bytes in QTest columns, and QFETCH gets them back through Qt's
// meta-type system, so the type is declared to it here.
Q_DECLARE_METATYPE(Bytes)

namespace {
// The vector dies on return, so this relies on the constructor copying the bytes. An empty vector
// gives size 0 and with it an empty buffer, whatever data() returns.
CBinBuffer Of(Bytes bytes) {
    return CBinBuffer(bytes.data(), int(bytes.size()));
}
// An empty buffer has a null m_pBuffer, so it is turned into an empty vector without touching the
// pointer.
Bytes BytesOf(const CBinBuffer &b) {
    return b.IsEmpty() ? Bytes{} : Bytes(b.m_pBuffer, b.m_pBuffer + b.m_iBufferSize);
}
// A failing QVERIFY leaves only this helper: the failure is recorded, but the calling test goes on
// with its next line.
void VerifyEmpty(const CBinBuffer &b) {
    QVERIFY(b.m_pBuffer == nullptr);
    QCOMPARE(b.m_iBufferSize, 0);
}
} // namespace

// Pins down how CBinBuffer treats memory, bounds and files. An empty buffer is the case that runs
// through the slots: it is null with size 0, saves and reads nothing, and is what a failed Load
// leaves behind. The slots share no state, so they can run alone or in any order.
class TestBinBuffer : public QObject {
    Q_OBJECT
private slots:
    void construction() {
        unsigned char data[3] = {1, 2, 3};
        VerifyEmpty(CBinBuffer());
        VerifyEmpty(CBinBuffer(0));
        // A negative size, a null source and a zero count all end as the same empty state, without
        // an error.
        VerifyEmpty(CBinBuffer(-5));
        VerifyEmpty(CBinBuffer(nullptr, 10));
        VerifyEmpty(CBinBuffer(data, 0));
        QCOMPARE(BytesOf(CBinBuffer(4)), (Bytes{0, 0, 0, 0}));

        CBinBuffer copied(data, 3);
        data[0] = 9; // the buffer owns its own copy
        QCOMPARE(BytesOf(copied), (Bytes{1, 2, 3}));
        CBinBuffer second(copied);
        QVERIFY(second.m_pBuffer != copied.m_pBuffer);
        QCOMPARE(BytesOf(second), (Bytes{1, 2, 3}));
        VerifyEmpty(CBinBuffer(CBinBuffer())); // no assertion for an empty source
    }

    void assignment() {
        // The target starts longer than the source, so the result also shows that the old size
        // does not survive: four bytes become two.
        CBinBuffer target = Of({7, 7, 7, 7});
        const CBinBuffer source = Of({1, 2});
        target = source;
        QCOMPARE(BytesOf(target), (Bytes{1, 2}));
        QVERIFY(target.m_pBuffer != source.m_pBuffer);

        unsigned char *before = target.m_pBuffer;
        // Going through a reference keeps compilers that warn about plain self-assignment quiet.
        // The storage must stay the same, since freeing it first would lose the source.
        CBinBuffer &self = target;
        target = self;
        QCOMPARE(target.m_pBuffer, before);
        QCOMPARE(BytesOf(target), (Bytes{1, 2}));
    }

    void comparison_data() {
        QTest::addColumn<Bytes>("left");
        QTest::addColumn<Bytes>("right");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same bytes, other storage") << Bytes{1, 2} << Bytes{1, 2} << true;
        // Two distinct empty buffers are unequal, unlike two empty vectors. The same row still
        // expects a == a below, so an object equals itself even when empty.
        QTest::newRow("two empty buffers") << Bytes{} << Bytes{} << false;
        QTest::newRow("empty left") << Bytes{} << Bytes{1} << false;
        QTest::newRow("empty right") << Bytes{1} << Bytes{} << false;
        QTest::newRow("sizes differ") << Bytes{1, 2} << Bytes{1, 2, 3} << false;
        QTest::newRow("left lower") << Bytes{1, 2} << Bytes{1, 3} << false;
        QTest::newRow("left higher") << Bytes{9, 2} << Bytes{1, 2} << false;
    }
    void comparison() {
        QFETCH(Bytes, left);
        QFETCH(Bytes, right);
        QFETCH(bool, equal);
        const CBinBuffer a = Of(left), b = Of(right);
        QCOMPARE(a == b, equal);
        QCOMPARE(a != b, !equal);
        QVERIFY(a == a);
        QVERIFY(!(a != a));
    }

    void boundedAccess() {
        CBinBuffer b = Of({10, 11, 12, 13});
        QCOMPARE(b.Get(3), (unsigned char)13);
        // Get answers 0 outside the range, which looks like a stored 0. Set, Read and Write report
        // the failure instead.
        QCOMPARE(b.Get(4), (unsigned char)0);
        QCOMPARE(b.Get(-1), (unsigned char)0);
        QVERIFY(b.Set(0, 99));
        QVERIFY(!b.Set(4, 1));
        QVERIFY(!b.Set(-1, 1));
        QCOMPARE(BytesOf(b), (Bytes{99, 11, 12, 13}));

        unsigned char dst[2] = {0xAA, 0xAA};
        QVERIFY(b.Read(2, dst, 2));
        QCOMPARE(Bytes(dst, dst + 2), (Bytes{12, 13}));
        // Filled again so that the refused reads below can be seen to leave the destination
        // untouched.
        dst[0] = dst[1] = 0xAA;
        QVERIFY(!b.Read(3, dst, 2));
        QVERIFY(!b.Read(-1, dst, 1));
        QVERIFY(!b.Read(0, dst, -1));
        QVERIFY(!b.Read(1, dst, 0x7fffffff)); // pos + count overflows int
        QCOMPARE(Bytes(dst, dst + 2), (Bytes{0xAA, 0xAA}));
        // Reading zero bytes succeeds on a buffer with content but fails on an empty one.
        QVERIFY(b.Read(0, dst, 0));
        QVERIFY(!CBinBuffer().Read(0, dst, 0));
        QCOMPARE(CBinBuffer().Get(0), (unsigned char)0);

        const unsigned char src[2] = {1, 2};
        QVERIFY(b.Write(2, src, 2));
        // 3 + 2 passes the size of 4. The last byte is still 2 afterwards, so a refused Write
        // stores no part of its data.
        QVERIFY(!b.Write(3, src, 2));
        QCOMPARE(BytesOf(b), (Bytes{99, 11, 1, 2}));
    }

    void files() {
        QTemporaryDir dir;
        const std::string path = dir.filePath("b.bin").toStdString();
        const std::string empty = dir.filePath("empty.bin").toStdString();
        const std::string missing = dir.filePath("missing.bin").toStdString();

        QVERIFY(!CBinBuffer().Save(path));
        QVERIFY(!QFile::exists(QString::fromStdString(path)));
        QVERIFY(Of({5, 6, 7}).Save(path));

        CBinBuffer loaded = Of({1});
        QVERIFY(loaded.Load(path));
        QCOMPARE(BytesOf(loaded), (Bytes{5, 6, 7}));
        QVERIFY(!loaded.Load(missing));
        VerifyEmpty(loaded);

        fclose(fopen(empty.c_str(), "wb"));
        // Given content again, so that the check below proves that the failed Load cleared it.
        loaded = Of({1});
        QVERIFY(!loaded.Load(empty));
        VerifyEmpty(loaded);

        // Read(FILE*) reads from the start whatever the position; Write appends
        // at the current position.
        FILE *f = fopen(path.c_str(), "rb+");
        QVERIFY(f);
        fseek(f, 2, SEEK_SET);
        CBinBuffer streamed;
        QVERIFY(streamed.Read(f));
        QCOMPARE(BytesOf(streamed), (Bytes{5, 6, 7}));
        // C asks for a seek between reading and writing on an update stream. It also places the
        // new byte behind the old three.
        fseek(f, 0, SEEK_END);
        QVERIFY(Of({8}).Write(f));
        fclose(f);
        QVERIFY(loaded.Load(path));
        QCOMPARE(BytesOf(loaded), (Bytes{5, 6, 7, 8}));

        FILE *readOnly = fopen(path.c_str(), "rb");
        QVERIFY(!Of({1}).Write(readOnly)); // the error indicator tells
        fclose(readOnly);
    }

    void saveToFullDisk_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("buffered until the close") << 3;
        QTest::newRow("larger than the stream's buffer") << (1 << 20);
    }
    void saveToFullDisk() {
        QFETCH(int, size);
        errno = 0;
        // Three bytes fit in the stream's buffer, so the full disk shows only when it is flushed
        // at the close. 1 << 20 bytes already fail while writing. Save must notice both and leave
        // errno as ENOSPC.
        QVERIFY(!CBinBuffer(size).Save("/dev/full"));
        QCOMPARE(errno, ENOSPC);
    }
};

QTEST_APPLESS_MAIN(TestBinBuffer)
#include "tst_binbuffer.moc"
