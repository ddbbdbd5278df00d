// SPDX-License-Identifier: MIT
#include "UsbGadget.h"

#include "protocol/Frames.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

namespace {

const char kGadgets[] = "/sys/kernel/config/usb_gadget";
const char kControllers[] = "/sys/class/udc";
const char kFunction[] = "/functions/hid.usb0"; // in the gadget's folder

std::string Reason() {
    return strerror(errno);
}

// Writes an attribute whole, in one write(2) as configfs wants it.
bool WriteFile(const std::string &path, const void *data, size_t size, std::string &error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + Reason();
        return false;
    }
    const ssize_t n = write(fd, data, size);
    const int writeError = errno;
    const bool closed = close(fd) == 0;
    errno = writeError;
    if (n != static_cast<ssize_t>(size) || !closed) {
        error = "cannot write " + path + ": " + Reason();
        return false;
    }
    return true;
}

bool WriteText(const std::string &path, const std::string &text, std::string &error) {
    const std::string line = text + "\n";
    return WriteFile(path, line.data(), line.size(), error);
}

std::string ReadLine(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Hex4(int value) {
    char text[8];
    snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// The gadget's configfs folders and attributes, its HID function, and the
// function's link into its configuration: everything but the binding. What it
// makes goes into made, for the caller to take away on failure.
bool MakeGadget(const std::string &dir, const UsbGadget::Identity &identity,
                std::vector<std::string> &made, std::string &error) {
    const std::string function = dir + kFunction;
    const std::string config = dir + "/configs/c.1";
    const std::string link = config + "/hid.usb0";
    auto makeDir = [&](const std::string &folder) {
        if (mkdir(folder.c_str(), 0755) != 0) {
            error = "cannot make " + folder + ": " + Reason();
            if (errno == ENODEV && folder == function) // the kernel's HIDG_MINORS
                error += " (every HID gadget function the kernel allows is in use)";
            return false;
        }
        made.push_back(folder);
        return true;
    };
    const bool madeAll =
        makeDir(dir) && WriteText(dir + "/idVendor", Hex4(identity.vendorId), error) &&
        WriteText(dir + "/idProduct", Hex4(identity.productId), error) &&
        WriteText(dir + "/bcdDevice", "0x0100", error) &&
        WriteText(dir + "/bcdUSB", "0x0200", error) && makeDir(dir + "/strings/0x409") &&
        WriteText(dir + "/strings/0x409/manufacturer", identity.manufacturer, error) &&
        WriteText(dir + "/strings/0x409/product", identity.product, error) &&
        WriteText(dir + "/strings/0x409/serialnumber", identity.serial, error) &&
        makeDir(function) && WriteText(function + "/protocol", "0", error) &&
        WriteText(function + "/subclass", "0", error) &&
        WriteText(function + "/report_length", std::to_string(frames::kFrameSize), error) &&
        WriteFile(function + "/report_desc", kReportDescriptor, sizeof kReportDescriptor, error) &&
        (!identity.noOutEndpoint || WriteText(function + "/no_out_endpoint", "1", error)) &&
        makeDir(config);
    if (!madeAll)
        return false;
    if (symlink(function.c_str(), link.c_str()) != 0) {
        error = "cannot link " + function + " into " + config + ": " + Reason();
        return false;
    }
    made.push_back(link);
    return true;
}

// The controller the gadget was bound to, or empty and why not. Another
// gadget may take a controller between our look and our bind: the kernel
// refuses a taken one, and we try the next.
std::string Bind(const std::string &dir, std::string &error) {
    const std::vector<std::string> controllers = Entries(kControllers);
    for (const std::string &udc : controllers) {
        std::string ignored;
        if (WriteText(dir + "/UDC", udc, ignored))
            return udc;
    }
    error = controllers.empty() ? std::string("no USB device controller in ") + kControllers +
                                      " (load dummy_hcd, or a real one)"
                                : std::string("no free USB device controller: every one in ") +
                                      kControllers + " is in use";
    return std::string();
}

// The function's character device, /dev/hidgN, found by its numbers and
// opened; -1 and why not.
int OpenNode(const std::string &function, std::string &error) {
    const std::string numbers = ReadLine(function + "/dev");
    std::string node;
    std::ifstream uevent("/sys/dev/char/" + numbers + "/uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line.rfind("DEVNAME=", 0) == 0)
            node = "/dev/" + line.substr(8);
    // Input reports never block the serving loop: Input waits for room itself.
    const int fd = node.empty() ? -1 : open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        error = "cannot open the gadget's device " + (node.empty() ? numbers : node) + ": " +
                (node.empty() ? std::string("no such device") : Reason());
    return fd;
}

} // namespace

UsbGadget::~UsbGadget() {
    Remove();
}

std::string UsbGadget::Create(const Identity &identity) {
    struct stat st {};
    if (stat(kGadgets, &st) != 0)
        return std::string(kGadgets) + ": " + Reason() +
               " (it needs configfs mounted and the libcomposite module)";
    m_dir = std::string(kGadgets) + "/updater-sim-" + std::to_string(getpid());
    std::string error;
    if (!MakeGadget(m_dir, identity, m_made, error)) {
        Remove();
        return error;
    }
    m_udc = Bind(m_dir, error);
    if (m_udc.empty()) {
        Remove();
        return error;
    }
    m_fd = OpenNode(m_dir + kFunction, error);
    if (m_fd < 0) {
        Remove();
        return error;
    }
    return std::string();
}

void UsbGadget::Unplug() {
    if (m_udc.empty())
        return;
    std::string ignored;
    WriteText(m_dir + "/UDC", "", ignored);
    m_udc.clear();
}

void UsbGadget::Remove() {
    Unplug();
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it)
        if (unlink(it->c_str()) != 0)
            rmdir(it->c_str()); // configfs folders go with rmdir, the link with unlink
    m_made.clear();
}

UsbGadget::Event UsbGadget::Read(std::vector<unsigned char> &report) {
    unsigned char buffer[256];
    const ssize_t n = read(m_fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? Event::Other : Event::Failed;
    report.assign(buffer, buffer + n);
    return Event::Output;
}

std::string UsbGadget::Where() const {
    return "as a USB gadget on " + m_udc;
}

const unsigned char *UsbGadget::Frame(const std::vector<unsigned char> &report) const {
    return report.size() == frames::kFrameSize ? report.data() : nullptr;
}

bool UsbGadget::Input(const unsigned char *data, size_t size) {
    // One report in flight at a time: the next waits until the host has
    // taken it, up to a second (a host that has closed the device takes none).
    for (int waited = 0;;) {
        if (write(m_fd, data, size) == static_cast<ssize_t>(size))
            return true;
        if (errno != EAGAIN || waited >= 1000)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        poll(&p, 1, 100);
        waited += 100;
    }
}

} // namespace sim
