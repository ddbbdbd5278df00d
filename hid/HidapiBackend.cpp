// SPDX-License-Identifier: MIT
#include "HidapiBackend.h"

#include "GlobalStateLock.h"
#include "HotPlug.h"
#include "UsbPort.h"

#include <hidapi.h>
#include <sys/stat.h>
#ifdef __linux__
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cwchar>

namespace {

// Called with the lock held: hid_init once for the process.
void InitOnce() {
    static const int initialised = hid_init();
    (void)initialised;
}

std::string Narrow(const wchar_t *text) {
    std::string out;
    if (text == nullptr)
        return out;
    std::mbstate_t state{};
    char bytes[MB_LEN_MAX];
    for (; *text; ++text) {
        const size_t n = wcrtomb(bytes, *text, &state);
        if (n == static_cast<size_t>(-1))
            out += '?';
        else
            out.append(bytes, n);
    }
    return out;
}

class HidapiConnection : public HidConnection {
public:
    HidapiConnection(hid_device *handle, HidDeviceInfo device)
        : HidConnection(std::move(device)), m_pDevice(handle) {}
    ~HidapiConnection() override { hid_close(m_pDevice); }

    int Write(const unsigned char *data, int length) override {
        if (length < 0)
            return -1;
        const std::vector<unsigned char> report = NumberedOutputReport(data, length);
        return hid_write(m_pDevice, report.data(), report.size()) < 0 ? -1 : length;
    }

    // hidapi's libusb backend hands the zero-length packet that follows a
    // full-sized report over as an empty read, which looks like a time-out:
    // it ends no wait, and past the deadline one more read looks behind it
    // (such a packet only ever follows a full one, so two empty reads in a
    // row mean nothing is queued).
    int Read(unsigned char *buffer, int capacity, int timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        for (bool lookedBehind = false;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            // hidapi blocks forever on a negative time-out: never pass one.
            const int wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            const int n = hid_read_timeout(m_pDevice, buffer, static_cast<size_t>(capacity), wait);
            if (n != 0)
                return n < 0 ? -1 : n;
            if (wait == 0) {
                if (lookedBehind)
                    return 0;
                lookedBehind = true;
            }
        }
    }

    bool Ids(int &vendorId, int &productId) override {
#ifdef __linux__
        // A hidraw node answers in one call; hidapi would ask udev and read
        // sysfs for it, the bulk of opening a device.
        const std::string &path = Info().path;
        if (path.compare(0, 11, "/dev/hidraw") == 0) {
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            hidraw_devinfo raw{};
            const bool got = fd >= 0 && ioctl(fd, HIDIOCGRAWINFO, &raw) == 0;
            if (fd >= 0)
                close(fd);
            if (got) {
                vendorId = static_cast<unsigned short>(raw.vendor);
                productId = static_cast<unsigned short>(raw.product);
                return true;
            }
        }
#endif
        std::lock_guard<std::mutex> lock(GlobalStateLock()); // hidraw asks libudev
        const hid_device_info *info = hid_get_device_info(m_pDevice);
        if (info == nullptr)
            return false;
        vendorId = info->vendor_id;
        productId = info->product_id;
        return true;
    }

private:
    hid_device *m_pDevice;
};

} // namespace

std::vector<unsigned char> NumberedOutputReport(const unsigned char *data, int length) {
    const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
    std::vector<unsigned char> report(n + 1, 0x00); // sized once: no growth from one byte
    if (n > 0)
        memcpy(report.data() + 1, data, n);
    return report;
}

std::vector<HidDeviceInfo> HidapiBackend::Enumerate(int vendorId, int productId) {
    std::vector<HidDeviceInfo> devices;
    {
        std::lock_guard<std::mutex> lock(GlobalStateLock());
        InitOnce();
        hid_device_info *list = hid_enumerate(static_cast<unsigned short>(vendorId),
                                              static_cast<unsigned short>(productId));
        for (const hid_device_info *d = list; d; d = d->next) {
            HidDeviceInfo info;
            info.path = d->path ? d->path : "";
            info.vendorId = d->vendor_id;
            info.productId = d->product_id;
            info.usagePage = d->usage_page;
            info.usage = d->usage;
            info.serial = Narrow(d->serial_number);
            info.manufacturer = Narrow(d->manufacturer_string);
            info.product = Narrow(d->product_string);
            devices.push_back(info);
        }
        hid_free_enumeration(list);
    }
    // The look-up takes the lock itself.
    for (HidDeviceInfo &info : devices)
        info.port = UsbPortOf(info.path);
    return devices;
}

std::unique_ptr<HidConnection> HidapiBackend::Open(const HidDeviceInfo &device,
                                                   std::string &error) {
    const std::string &path = device.path;
    std::lock_guard<std::mutex> lock(GlobalStateLock());
    InitOnce();
    hid_device *handle = hid_open_path(path.c_str());
    if (handle == nullptr) {
        // A node that has gone is no device that failed to open; one the
        // kernel still has but /dev lacks (a container) is. (The libusb
        // backend's paths name no file: their failures are all reported.)
        struct stat st {};
        const size_t slash = path.rfind('/');
        const std::string sysfs = "/sys/class/hidraw/" + path.substr(slash + 1);
        if (slash != std::string::npos && path[0] == '/' && stat(path.c_str(), &st) != 0 &&
            errno == ENOENT && stat(sysfs.c_str(), &st) != 0) {
            error.clear();
            return nullptr;
        }
        const wchar_t *reason = hid_error(nullptr);
        error = reason ? Narrow(reason) : "cannot open the device";
        return nullptr;
    }
    return std::make_unique<HidapiConnection>(handle, device);
}

std::unique_ptr<HotPlugWatch> HidapiBackend::WatchDevices(DevicesChanged changed) {
#ifdef UPDATER_LINUX
    return WatchHidrawNodes(std::move(changed));
#else
    (void)changed;
    return nullptr;
#endif
}
