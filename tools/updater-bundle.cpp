// updater-bundle: makes and checks the Updater.xml + Updater.bin pair of an
// Updater bundle with the same code the updater runs.
#include "config/ConfigWriter.h"
#include "config/StrFmt.h"
#include "config/UpdaterConfig.h"
#include "image/BinImage.h"
#include "protocol/Frames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: updater-bundle COMMAND ...\n"
    "\n"
    "  check DIR             load DIR's Updater.xml and Updater.bin as the updater does, print\n"
    "                        every problem and what would be sent; exit 0 only if accepted.\n"
    "                        DIR is a bundle (Updater.app) or its Contents/Resources folder.\n"
    "  stamp XML RAW OUT     write RAW to OUT with the vendor id, product id and checksum of\n"
    "                        every section of XML put in at their configured offsets\n"
    "  udev-rule XML|DIR     print a udev rule that lets the logged-in user open the device\n"
    "  sample DIR [SIZE...]  write a valid sample pair into DIR, one section per SIZE in\n"
    "                        bytes (default: 49152 16384)\n";

bool IsDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds Updater.xml: a bundle's Resources, or DIR itself.
std::string ResourcesOf(const std::string &dir) {
    const std::string inBundle = dir + "/Contents/Resources";
    return IsDirectory(inBundle) ? inBundle : dir;
}

std::string ConfigPathOf(const std::string &path) {
    return IsDirectory(path) ? ResourcesOf(path) + "/Updater.xml" : path;
}

// The loader's lines go to lines: stdout where they are the command's report,
// stderr where they would spoil its product.
bool LoadConfig(const std::string &path, UpdaterConfig &config, FILE *lines) {
    const bool ok = LoadUpdaterConfig(path, config,
                                      [lines](const char *line) { fprintf(lines, "%s\n", line); });
    if (!ok)
        fprintf(stderr, "%s: not a configuration the updater accepts\n", path.c_str());
    return ok;
}

// True only when the whole text reached the file; errno tells why not.
bool WriteText(const std::string &path, const std::string &text) {
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written =
        fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0;
    const int saved = errno;
    const bool closed = fclose(file) == 0;
    if (!written)
        errno = saved;
    return written && closed;
}

long FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? long(st.st_size) : -1;
}

int Check(const std::string &dir) {
    const std::string resources = ResourcesOf(dir);
    UpdaterConfig config;
    if (!LoadConfig(resources + "/Updater.xml", config, stdout)) {
        printf("refused: Can't verify meta data, this updater is damage!\n");
        return 1;
    }
    const std::string binPath = resources + "/Updater.bin";
    CBinBuffer image;
    if (!LoadBin(binPath, config.m_iBinSize, image)) {
        const long size = FileSize(binPath);
        if (size < 0)
            printf("Updater.bin: missing or not a file\n");
        else
            printf("Updater.bin: %ld bytes, the configuration asks for %d (0x%x)\n", size,
                   config.m_iBinSize, static_cast<unsigned>(config.m_iBinSize));
        printf("refused: Can't load firmare, this updater is damage!\n");
        return 1;
    }
    if (!VerifyBinSections(config, image, [](const char *line) { printf("%s\n", line); })) {
        printf("refused: Can't load firmare, this updater is damage!\n");
        return 1;
    }

    printf("device: %s, vid 0x%04x, pid 0x%04x; window title \"%s Updater V%s\"\n",
           config.m_strDeviceName.c_str(), config.m_iVid, config.m_iPid,
           config.m_strDeviceName.c_str(), config.m_strVersion.c_str());
    printf("protocol: time-out %d ms, %d attempts per command\n", config.m_iTimeout,
           config.m_iRetryCount);
    printf("image: %d bytes\n", image.m_iBufferSize);
    long long blocks = 0;
    int index = 1;
    // The device's start reply carries every section's version bytes in turn.
    int room = frames::kFrameSize - frames::kVersionAt;
    for (const BinSection &s : config.m_vecSections) {
        const long long n = s.size > 0 ? (static_cast<long long>(s.size) + 15) / 16 : 0;
        blocks += n;
        const int shown = std::min(std::max(s.verLen, 0), room);
        room -= shown;
        std::string version;
        for (int i = 0; i < shown; ++i) {
            const long long at = static_cast<long long>(s.verAddr) + i;
            unsigned char byte = 0;
            const bool inImage = at <= INT_MAX && image.Read(static_cast<int>(at), &byte, 1);
            version += (i ? " " : "") + (inImage ? StrFmt::Format("%02X", byte) : "--");
        }
        std::string count = StrFmt::Format("%d", s.verLen);
        if (shown < s.verLen)
            count += StrFmt::Format(", %d shown: a reply carries %d", shown,
                                    frames::kFrameSize - frames::kVersionAt);
        printf("section %d: image 0x%x, %d bytes -> device 0x%08x, %lld blocks; "
               "version bytes (%s): %s\n",
               index++, static_cast<unsigned>(s.binStartAddr), s.size,
               static_cast<unsigned>(s.mcuStartAddr), n, count.c_str(), version.c_str());
    }
    printf("download: %lld data blocks, %lld exchanges with erase, version query and end\n", blocks,
           blocks + 3);
    printf("accepted\n");
    return 0;
}

int Stamp(const std::string &xml, const std::string &raw, const std::string &out) {
    UpdaterConfig config;
    if (!LoadConfig(xml, config, stderr))
        return 1;
    CBinBuffer image;
    if (!image.Load(raw)) {
        fprintf(stderr, "%s: cannot be read, or empty\n", raw.c_str());
        return 1;
    }
    if (image.m_iBufferSize != config.m_iBinSize) {
        fprintf(stderr, "%s: %d bytes, the configuration asks for %d\n", raw.c_str(),
                image.m_iBufferSize, config.m_iBinSize);
        return 1;
    }
    const LogFn toStderr = [](const char *line) { fprintf(stderr, "%s\n", line); };
    if (!StampImage(config, image) || !VerifyBinSections(config, image, toStderr)) {
        fprintf(stderr, "%s: a section's fields lie outside the image\n", xml.c_str());
        return 1;
    }
    errno = 0;
    if (!image.Save(out)) {
        fprintf(stderr, "%s: cannot be written: %s\n", out.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

int UdevRule(const std::string &path) {
    UpdaterConfig config;
    if (!LoadConfig(ConfigPathOf(path), config, stderr))
        return 1;
    if (config.m_iVid < 0 || config.m_iVid > 0xFFFF || config.m_iPid < 0 ||
        config.m_iPid > 0xFFFF) {
        fprintf(stderr, "the configuration's vid and pid must be 16-bit values\n");
        return 1;
    }
    // The name goes into a comment: no control character may end it.
    std::string name;
    for (char c : config.m_strDeviceName)
        name += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    printf("# /etc/udev/rules.d/70-updater-%04x-%04x.rules\n"
           "# Lets the logged-in user update %s with Updater.\n"
           "# Install: copy this file there, then run\n"
           "#   udevadm control --reload && udevadm trigger\n"
           "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", "
           "TAG+=\"uaccess\"\n",
           config.m_iVid, config.m_iPid, name.c_str(), config.m_iVid, config.m_iPid);
    return 0;
}

int Sample(const std::string &dir, std::vector<long> sizes) {
    if (sizes.empty())
        sizes = {49152, 16384};
    UpdaterConfig config;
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
            return 1;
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

    CBinBuffer image(config.m_iBinSize);
    std::mt19937 random(20261215);
    for (int i = 0; i < image.m_iBufferSize; ++i)
        image.m_pBuffer[i] = static_cast<unsigned char>(random());
    for (const BinSection &s : config.m_vecSections) {
        const unsigned char version[2] = {0x01, 0x03};
        image.Write(s.verAddr, version, s.verLen);
    }
    StampImage(config, image);

    const std::string xmlPath = dir + "/Updater.xml";
    const std::string binPath = dir + "/Updater.bin";
    errno = 0;
    if (!WriteText(xmlPath, UpdaterConfigXml(config, "Sample bundle: a simulated device."))) {
        fprintf(stderr, "%s: cannot be written: %s\n", xmlPath.c_str(), strerror(errno));
        return 1;
    }
    errno = 0;
    if (!image.Save(binPath)) {
        fprintf(stderr, "%s: cannot be written: %s\n", binPath.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    if (command == "check" && args.size() == 2)
        return Check(args[1]);
    if (command == "stamp" && args.size() == 4)
        return Stamp(args[1], args[2], args[3]);
    if (command == "udev-rule" && args.size() == 2)
        return UdevRule(args[1]);
    if (command == "sample" && args.size() >= 2) {
        std::vector<long> sizes;
        for (size_t i = 2; i < args.size(); ++i) {
            char *end = nullptr;
            sizes.push_back(strtol(args[i].c_str(), &end, 0));
            if (*end != '\0' || args[i].empty()) {
                fprintf(stderr, "not a size: %s\n", args[i].c_str());
                return 2;
            }
        }
        return Sample(args[1], sizes);
    }
    fputs(kUsage, command == "help" || command == "--help" ? stdout : stderr);
    return command == "help" || command == "--help" ? 0 : 2;
}
