// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// How the handshake and the download report to the operator. The dialog
// implements it; from the download worker every call is carried out on the
// GUI thread, in the order made, without blocking the caller.
class IUpdateReport {
public:
    enum class Button { Connect, Update };

    virtual ~IUpdateReport() = default;
    virtual void WriteLog(const char *text) = 0;
    virtual void SetEnabled(Button button, bool enabled) = 0;
    // The download has settled its outcome.
    virtual void ClearUpdating() = 0;
    virtual void ErrMsg(const std::string &text) = 0;
    virtual void InfoMsg(const std::string &text) = 0;
    // Thousandths of the whole download.
    virtual void UpdateProgress(double value) = 0;
};
