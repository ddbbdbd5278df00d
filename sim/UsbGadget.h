// SPDX-License-Identifier: MIT
#pragma once

#include "KernelDevice.h"

#include <string>

namespace sim {

// A USB HID device this process serves as a gadget: made through configfs,
// bound to a free USB device controller (dummy_hcd's in the test guest), so
// the host enumerates it over its real USB stack. The same report descriptor
// as UhidDevice. Needs libcomposite, usb_f_hid, configfs mounted, and root.
class UsbGadget : public KernelDevice {
public:
    struct Identity {
        int vendorId = 0, productId = 0;
        std::string manufacturer, product, serial;
        // Output reports then reach the device as SET_REPORT requests on the
        // control endpoint.
        bool noOutEndpoint = false;
    };

    UsbGadget() = default;
    ~UsbGadget() override; // unbinds and removes the gadget
    UsbGadget(const UsbGadget &) = delete;
    UsbGadget &operator=(const UsbGadget &) = delete;

    // Makes the gadget and binds it. Empty when done, else why not; a
    // failure leaves nothing of the gadget behind.
    std::string Create(const Identity &identity);

    // Unbinds the controller: the host sees a USB disconnect.
    void Unplug() override;

    int fd() const override { return m_fd; }
    Event Read(std::vector<unsigned char> &report) override;
    // The host's USB HID driver drops the report number: a frame is exactly
    // the 32 bytes.
    const unsigned char *Frame(const std::vector<unsigned char> &report) const override;
    bool Input(const unsigned char *data, size_t size) override;
    // Names the controller it is bound to.
    std::string Where() const override;

private:
    void Remove();

    std::string m_dir;               // the gadget's configfs folder, once made
    std::vector<std::string> m_made; // what Remove takes away, in reverse
    std::string m_udc;
    int m_fd = -1;
};

} // namespace sim
