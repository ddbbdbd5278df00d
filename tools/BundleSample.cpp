// SPDX-License-Identifier: MIT
#include "BundleSample.h"

#include "config/ConfigWriter.h"
#include "config/UpdaterConfig.h"
#include "image/BinImage.h"
#include "text/NewFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <system_error>

namespace bundle {

namespace {

// A simulated device's configuration, one section per size; false once a size
// out of range is said.
bool SampleConfig(const std::vector<long> &sizes, UpdaterConfig &config) {
    config.m_iVid = 0x1234;
    config.m_iPid = 0x5678;
    config.m_iTimeout = 1000;
    config.m_iRetryCount = 3;
    config.m_strDeviceName = "Sample Device";
    config.m_strVersion = "1.0";
    long offset = 0;
    int verLen = 2;
    for (long size : sizes) {
        if (size < 16 || size > (1L << 24) || offset + size > (1L << 28)) {
            fprintf(stderr, "section sizes go from 16 bytes to 16 MiB\n");
            return false;
        }
        // Ids, version and checksum in the section's last eight bytes.
        BinSection s;
        s.binStartAddr = int(offset);
        s.size = int(size);
        s.mcuStartAddr = 0x08000000 + int(offset);
        s.vidAddr = int(offset + size - 8);
        s.pidAddr = s.vidAddr + 2;
        s.verAddr = s.vidAddr + 4;
        s.verLen = verLen;
        s.checksumAddr = s.vidAddr + 6;
        verLen = 1;
        config.m_vecSections.push_back(s);
        offset += size;
    }
    config.m_iBinSize = int(offset);
    config.m_iBlockCount = int((offset + 15) / 16);
    return true;
}

// A fixed seed: every sample of the same sizes is the same pair.
void FillSampleImage(const UpdaterConfig &config, CBinBuffer &image) {
    std::mt19937 random(20261215);
    for (int i = 0; i < image.m_iBufferSize; ++i)
        image.m_pBuffer[i] = static_cast<unsigned char>(random());
    for (const BinSection &s : config.m_vecSections) {
        const unsigned char version[2] = {0x01, 0x03};
        image.Write(s.verAddr, version, s.verLen);
    }
    StampImage(config, image);
}

// Never over a pair that is there, nor half of one: the updater would take a
// new file beside an old one for a pair. Each one there is said.
bool NoneThere(const std::string &xmlPath, const std::string &binPath) {
    bool there = false;
    for (const std::string &path : {xmlPath, binPath}) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) {
            fprintf(stderr, "%s: exists; sample replaces no file\n", path.c_str());
            there = true;
        }
    }
    return !there;
}

// Both files or neither: on failure what this run made goes again, and the
// first file that failed is said.
bool WritePair(const std::string &xmlPath, const std::string &xmlText, const std::string &binPath,
               const CBinBuffer &image) {
    NewFile xml, bin;
    const bool madeXml = xml.Open(xmlPath);
    const bool madeBin = madeXml && bin.Open(binPath);
    const bool written =
        madeBin && xml.Write(xmlText.data(), xmlText.size()) &&
        bin.Write(reinterpret_cast<const char *>(image.m_pBuffer), size_t(image.m_iBufferSize));
    const bool xmlWhole = xml.Close();
    const bool binWhole = bin.Close();
    if (written && xmlWhole && binWhole)
        return true;
    if (madeXml)
        unlink(xmlPath.c_str());
    if (madeBin)
        unlink(binPath.c_str());
    const bool xmlFailed = xml.Failed();
    const std::string &path = xmlFailed ? xmlPath : binPath;
    const std::string &error = xmlFailed ? xml.Error() : bin.Error();
    // In this tool's words: a colon after the path.
    fprintf(stderr, "%s\n",
            error.rfind(path + " ", 0) == 0 ? (path + ":" + error.substr(path.size())).c_str()
                                            : error.c_str());
    return false;
}

} // namespace

int Sample(const std::string &dir, std::vector<long> sizes, bool verbose) {
    if (sizes.empty())
        sizes = {49152, 16384};
    UpdaterConfig config;
    if (!SampleConfig(sizes, config))
        return 1;
    CBinBuffer image(config.m_iBinSize);
    FillSampleImage(config, image);

    std::error_code made;
    std::filesystem::create_directories(dir, made);
    if (made) {
        fprintf(stderr, "%s: cannot be made: %s\n", dir.c_str(), made.message().c_str());
        return 1;
    }
    const std::string xmlPath = dir + "/Updater.xml";
    const std::string binPath = dir + "/Updater.bin";
    if (!NoneThere(xmlPath, binPath))
        return 1;
    const std::string xmlText = UpdaterConfigXml(config, "Sample bundle: a simulated device.");
    if (!WritePair(xmlPath, xmlText, binPath, image))
        return 1;
    Wrote(verbose, xmlPath, static_cast<long long>(xmlText.size()));
    Wrote(verbose, binPath, image.m_iBufferSize);
    return 0;
}

} // namespace bundle
