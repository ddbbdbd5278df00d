// SPDX-License-Identifier: MIT
#include "SimDevices.h"

#include "protocol/Frames.h"

#include <algorithm>

namespace {

// Pads to at least eight digits: 0x8000 becomes 0x00008000.
QString Address(uint64_t address) {
    return QString::asprintf("0x%08llX", static_cast<unsigned long long>(address));
}

QString Byte(unsigned char value) {
    return QString::asprintf("0x%02X", value);
}

} // namespace

std::shared_ptr<sim::SimDevice> PlugFor(sim::SimHidBackend &backend, const UpdaterConfig &config,
                                        const PlugOptions &options) {
    // Data frames carry whole blocks: the last one of a section reaches past it.
    uint64_t low = UINT64_MAX, high = 0;
    // The flash is one range spanning all the sections, gaps included. Sections without bytes
    // don't widen it.
    for (const BinSection &s : config.m_vecSections) {
        if (s.size <= 0)
            continue;
        // Rounds up: a section one byte longer than a block counts as two blocks.
        const uint64_t blocks = (uint64_t(s.size) + frames::kBlockSize - 1) / frames::kBlockSize;
        // The casts through uint32_t keep an address of 0x80000000 or more, negative as an int,
        // from being sign-extended. The end is computed in 64 bits, so a section reaching the top
        // of the 32-bit range doesn't wrap to 0.
        low = std::min<uint64_t>(low, uint32_t(s.mcuStartAddr));
        high = std::max<uint64_t>(high, uint32_t(s.mcuStartAddr) + blocks * frames::kBlockSize);
    }
    // True only when no section has bytes; the device then gets an empty flash at kFlashBase.
    if (low > high)
        low = high = kFlashBase;
    sim::DeviceModel model(uint32_t(low), uint32_t(high - low), options.version);
    if (options.versionFromImage) {
        std::vector<std::pair<uint32_t, int>> places;
        // Turns the version's image offset into a flash address: for a section at 0x40 with its
        // version at 0x5C and device address 0x9000, 0x9000 + 0x1C = 0x901C.
        for (const BinSection &s : config.m_vecSections)
            if (s.verLen > 0)
                places.emplace_back(uint32_t(s.mcuStartAddr) + uint32_t(s.verAddr - s.binStartAddr),
                                    s.verLen);
        model.SetVersionInFlash(places);
    }
    HidDeviceInfo info;
    info.path = options.node;
    info.port = options.port;
    info.vendorId = config.m_iVid;
    info.productId = config.m_iPid;
    info.usagePage = 0xFF00;
    info.usage = 1;
    info.serial = options.serial;
    info.manufacturer = "Updater";
    info.product = "Simulated device";
    // The model is moved into the backend, so it must be set up completely before this call.
    auto device = backend.Plug(info, std::move(model));
    device->SetLatency(options.latency);
    return device;
}

QString FlashDiffers(const std::vector<unsigned char> &flash, uint32_t flashBase,
                     const UpdaterConfig &config, const CBinBuffer &image) {
    // Goes in the configuration's order, so the first difference reported need not be the lowest
    // address.
    for (const BinSection &s : config.m_vecSections) {
        for (int i = 0; i < s.size; ++i) {
            const uint64_t address = uint64_t(uint32_t(s.mcuStartAddr)) + unsigned(i);
            // The lower bound is tested first, so the unsigned subtraction can't wrap.
            if (address < flashBase || address - flashBase >= flash.size())
                return QString("flash lacks %1 (outside the device's flash)").arg(Address(address));
            const int offset = s.binStartAddr + i;
            // Checked before the image is read; an offset of -1 would be shown as 0xFFFFFFFF.
            if (offset < 0 || offset >= image.m_iBufferSize)
                return QString("the image lacks offset %1, for %2")
                    .arg(Address(uint32_t(offset)), Address(address));
            const unsigned char expected = image.m_pBuffer[offset];
            const unsigned char found = flash[size_t(address - flashBase)];
            if (found != expected)
                return QString("flash differs at %1: %2 expected, %3 found")
                    .arg(Address(address), Byte(expected), Byte(found));
        }
    }
    // Also reached when no section has bytes to compare.
    return {};
}

QString FlashDiffers(const sim::SimDevice &device, const UpdaterConfig &config,
                     const CBinBuffer &image) {
    return FlashDiffers(device.flash(), device.flashBase(), config, image);
}
