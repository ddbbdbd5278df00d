// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <string>

// The UTF-8 bytes of a Qt string, embedded zero characters included.
inline std::string ToUtf8(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}
