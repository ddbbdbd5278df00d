// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

// The context every operator text of the core is marked in:
// QT_TRANSLATE_NOOP("Core", "Current version : v%1").
#define UPDATER_TEXT_CONTEXT "Core"

// A line or message for the operator as the code wrote it: a source text with
// its values for %1 to %9. A marked source is translated by the window; the
// command line and the logs for support show English(). Plain lines (the
// protocol's coded diagnostics, paths, system reasons) stay English everywhere.
struct Message {
    std::string source;
    std::vector<std::string> values;
    bool marked = false; // source was marked with QT_TRANSLATE_NOOP

    Message() = default;
    // A line shown as written, in every language.
    Message(std::string plain) : source(std::move(plain)) {}
    Message(const char *plain) : source(plain) {}

    // A marked text and its values.
    static Message Marked(const char *source, std::vector<std::string> values = {}) {
        Message m(source);
        m.values = std::move(values);
        m.marked = true;
        return m;
    }

    std::string English() const { return Fill(source, values); }
    bool empty() const { return source.empty(); }

    // text with each %N (1 to 9) replaced by values[N-1] in one pass, so a
    // value that holds "%1" stays as it is; a %N without a value is kept.
    static std::string Fill(const std::string &text, const std::vector<std::string> &values);
};
