// SPDX-License-Identifier: MIT
#pragma once

// Sample configurations and images for tests: a configuration written out as
// Updater.xml, and an image whose ids and checksums pass verification.

#include "config/ConfigWriter.h"
#include "config/UpdaterConfig.h"
#include "image/BinImage.h"
#include "protocol/Frames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <string>

inline BinSection Section(int binStartAddr, int size, int mcuStartAddr, int verLen = 1) {
    // Ids, version and checksum sit in the section's last eight bytes, the
    // checksum last, outside its own range.
    BinSection s;
    s.binStartAddr = binStartAddr;
    s.size = size;
    s.mcuStartAddr = mcuStartAddr;
    s.vidAddr = binStartAddr + size - 8;
    s.pidAddr = binStartAddr + size - 6;
    s.verAddr = binStartAddr + size - 4;
    s.verLen = verLen;
    s.checksumAddr = binStartAddr + size - 2;
    return s;
}

inline UpdaterConfig SampleConfig(std::vector<BinSection> sections, int binSize) {
    UpdaterConfig c;
    c.m_iVid = 0x1234;
    c.m_iPid = 0x5678;
    c.m_iBinSize = binSize;
    c.m_iBlockCount = 0;
    c.m_vecSections = std::move(sections);
    c.m_iTimeout = 1000;
    c.m_iRetryCount = 3;
    c.m_strDeviceName = "Widget";
    c.m_strVersion = "1.2";
    return c;
}

// Deterministic non-trivial bytes, then the configured ids and checksums.
inline CBinBuffer SampleImage(const UpdaterConfig &c, unsigned int seed = 1) {
    CBinBuffer image(c.m_iBinSize);
    for (int i = 0; i < image.m_iBufferSize; ++i) {
        seed = seed * 1103515245u + 12345u;
        image.m_pBuffer[i] = static_cast<unsigned char>(seed >> 16);
    }
    if (!StampImage(c, image))
        qFatal("sample configuration does not fit its image");
    return image;
}

// Puts bytes in the image's version bytes, each section's verLen of them in
// turn (as many as there are), and stamps the checksums again.
inline void SetImageVersion(const UpdaterConfig &c, CBinBuffer &image,
                            const std::vector<unsigned char> &bytes) {
    size_t next = 0;
    for (const BinSection &s : c.m_vecSections)
        for (int i = 0; i < s.verLen && next < bytes.size(); ++i)
            if (!image.Set(s.verAddr + i, bytes[next++]))
                qFatal("version bytes outside the image");
    if (!StampImage(c, image))
        qFatal("sample configuration does not fit its image");
}

// The ../Resources/ folder beside the test executable, as the dialog finds it.
inline QString ResourceDir() {
    const QString dir = QCoreApplication::applicationDirPath() + "/../Resources";
    QDir().mkpath(dir);
    return dir;
}

inline void WriteResource(const char *name, const QByteArray &bytes) {
    QFile f(ResourceDir() + "/" + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", name);
}

inline void WriteBundle(const UpdaterConfig &c, const CBinBuffer &image) {
    WriteResource("Updater.xml", QByteArray::fromStdString(UpdaterConfigXml(c)));
    WriteResource("Updater.bin",
                  QByteArray(reinterpret_cast<const char *>(image.m_pBuffer), image.m_iBufferSize));
}

inline void ClearBundle() {
    QFile::remove(ResourceDir() + "/Updater.xml");
    QFile::remove(ResourceDir() + "/Updater.bin");
}

// The frames a full download sends, the handshake's start first.
inline std::vector<std::vector<unsigned char>> DownloadFrames(const UpdaterConfig &config,
                                                              const CBinBuffer &image) {
    using namespace frames;
    auto of = [](const Frame &f) { return std::vector<unsigned char>(f.begin(), f.end()); };
    std::vector<std::vector<unsigned char>> out{of(CommandFrame(Command::Start)),
                                                of(CommandFrame(Command::Erase))};
    for (const BinSection &s : config.m_vecSections)
        for (int offset = 0, n = 0; offset < s.size; offset += kBlockSize, ++n)
            out.push_back(of(DataFrame(uint32_t(s.mcuStartAddr + offset), uint32_t(n),
                                       image.m_pBuffer + s.binStartAddr + offset)));
    out.push_back(of(CommandFrame(Command::Start)));
    out.push_back(of(CommandFrame(Command::End)));
    return out;
}
