// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <string>

// Text from outside (a file, a device, a database) as it may reach a
// terminal or a log: every C0 and C1 control character and DEL written as a
// visible escape ("\n", "\r", "\t", "\x1b", "\u009b"), so that such text can
// neither move the cursor, set a title nor end a line of its own. Invalid
// UTF-8 bytes are escaped as "\xHH" too. Everything else is kept.
std::string Escaped(const std::string &text);
QString Escaped(const QString &text);
