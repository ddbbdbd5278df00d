// SPDX-License-Identifier: MIT
#pragma once

// One table of damaged pairs for every face that loads one: the folder each
// row makes, and the refusal every face must show for it.

#include "Fixtures.h"

#include <QDir>
#include <QtTest>

#include <sys/stat.h>

namespace pair_cases {

// A refusal's lines, as the tests compare them.
inline QStringList Lines(const std::vector<std::string> &lines) {
    QStringList out;
    for (const std::string &line : lines)
        out << QString::fromStdString(line);
    return out;
}

// The sections lie end to end and fill the image: 0x00 to 0x3F and 0x40 to 0x5F make 0x60, or 96
// bytes. The rows' expected texts quote these numbers, so a change here means changing them as
// well.
inline UpdaterConfig Config() {
    return SampleConfig({Section(0, 0x40, 0x8000), Section(0x40, 0x20, 0x9000)}, 0x60);
}

// Columns: damage (what MakeFolder does), message, details ("%dir": the folder).
inline void AddRows() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("details");
    const QString config = "Can't verify meta data, this updater is damage!";
    const QString image = "Can't load firmare, this updater is damage!";
    QTest::newRow("empty folder")
        << "empty" << config
        << QStringList{"This updater holds no update: Updater.xml and Updater.bin belong in %dir.",
                       "%dir/Updater.xml: No such file or directory"};
    QTest::newRow("no configuration")
        << "no xml" << config << QStringList{"%dir/Updater.xml: No such file or directory"};
    // A FIFO would hold the updater for ever, waiting for a writer.
    QTest::newRow("configuration is a FIFO")
        << "fifo xml" << config << QStringList{"%dir/Updater.xml: not a regular file"};
    QTest::newRow("configuration without vid")
        << "no vid" << config << QStringList{"File: %dir/Updater.xml", "Error : Can't read vid"};
    QTest::newRow("binary garbage as configuration")
        << "garbage xml" << config << QStringList{"File: %dir/Updater.xml", "Can't parser config"};
    QTest::newRow("no image") << "no bin" << image
                              << QStringList{"%dir/Updater.bin: No such file or directory"};
    QTest::newRow("image is a FIFO")
        << "fifo bin" << image << QStringList{"%dir/Updater.bin: not a regular file"};
    // The configuration still asks for 96 bytes; chopping one leaves 95.
    QTest::newRow("image one byte short")
        << "short bin" << image
        << QStringList{"%dir/Updater.bin: 95 bytes, the configuration asks for 96 (0x60)"};
    QTest::newRow("image one byte long")
        << "long bin" << image
        << QStringList{"%dir/Updater.bin: 97 bytes, the configuration asks for 96 (0x60)"};
    // MakeFolder writes the bytes 43 21 over the first section's id, and the message shows them as
    // 0x4321: the high byte comes first in the image.
    QTest::newRow("other vendor id")
        << "vid" << image
        << QStringList{"File: %dir/Updater.bin",
                       "Error : Device vid error, requeset 0x1234, bin file is 0x4321"};
    // Sections count from 0 in these messages, so Section 1 is the second one. 0x0000 is the
    // checksum MakeFolder stores; 0x0fed follows from the sample image's deterministic bytes, so
    // it depends on SampleImage's generator and seed and on Config().
    QTest::newRow("checksum")
        << "checksum" << image
        << QStringList{"File: %dir/Updater.bin",
                       "Error : Section 1 Checksum error, requeset 0x0000, bin file is 0x0fed"};
    // Only the configuration is changed here. Offsets in a 96-byte image end at 0x5F, so 0x60 is
    // the first one outside it.
    QTest::newRow("section outside the image")
        << "outside" << image
        << QStringList{"File: %dir/Updater.bin",
                       "Error : Section 1 vidAddr 0x60 is outside the bin file (96 bytes)"};
}

inline void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Writes the row's pair into dir (which must hold no pair) and returns its
// details with the folder's clean absolute path in place of %dir.
inline QStringList MakeFolder(const QString &dir, const QString &damage, QStringList details) {
    // Both files start out whole, and a row then spoils one of them or leaves files out, so that
    // the refusal has a single cause. A damage word that matches no branch leaves a valid pair.
    const UpdaterConfig c = Config();
    const CBinBuffer image = SampleImage(c);
    QByteArray xml = QByteArray::fromStdString(UpdaterConfigXml(c));
    QByteArray bin(reinterpret_cast<const char *>(image.m_pBuffer), image.m_iBufferSize);
    const BinSection &second = c.m_vecSections[1];
    // Depends on the exact text UpdaterConfigXml writes: where the element isn't found, replace
    // changes nothing and the configuration stays valid.
    if (damage == "no vid")
        xml.replace("<vid>0x1234</vid>", "");
    if (damage == "garbage xml")
        xml = bin;
    if (damage == "short bin")
        bin.chop(1);
    if (damage == "long bin")
        bin.append('\0');
    // Two bytes at 0x38 (0 + 0x40 - 8) are overwritten in place, so the size stays 96. The
    // checksums are not stamped again, yet the row expects the complaint about the id alone.
    if (damage == "vid")
        bin.replace(c.m_vecSections[0].vidAddr, 2, "\x43\x21");
    if (damage == "checksum")
        bin.replace(second.checksumAddr, 2, QByteArray(2, '\0'));
    // The second section's vidAddr is 0x40 + 0x20 - 8 = 0x58, so the text sought is
    // vidAddr="0x58". The first section has 0x38 and is left as it is.
    if (damage == "outside")
        xml.replace(QByteArray("vidAddr=\"0x") + QByteArray::number(second.vidAddr, 16) + "\"",
                    "vidAddr=\"0x60\"");
    // mkfifo fails on a name that exists, which is why dir must not hold a pair yet.
    const auto fifo = [&dir](const char *name) {
        if (mkfifo(QFile::encodeName(dir + "/" + name).constData(), 0600) != 0)
            qFatal("cannot make a FIFO in %s", qPrintable(dir));
    };
    // The FIFO stands in for the regular file, since opening it to write would block until a
    // reader came. "no xml" still writes the image below; "empty" skips both files.
    if (damage == "fifo xml")
        fifo("Updater.xml");
    else if (damage != "no xml" && damage != "empty")
        Write(dir + "/Updater.xml", xml);
    if (damage == "fifo bin")
        fifo("Updater.bin");
    else if (damage != "no bin" && damage != "empty")
        Write(dir + "/Updater.bin", bin);
    // Replaces each occurrence in each line; the "empty folder" row has one in both of its lines.
    details.replaceInStrings("%dir", QDir::cleanPath(QDir(dir).absolutePath()));
    return details;
}

} // namespace pair_cases
