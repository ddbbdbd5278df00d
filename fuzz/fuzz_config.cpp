// SPDX-License-Identifier: MIT
// Updater.xml as the loader reads it: any text.
#include "FuzzCheck.h"
#include "config/UpdaterConfig.h"

#include <libxml/xmlerror.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
void Quiet(void *, const char *, ...) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    // The parser's own complaints would flood the run.
    xmlSetGenericErrorFunc(nullptr, Quiet);
    UpdaterConfig config;
    std::vector<std::string> lines;
    const bool ok =
        ParseUpdaterConfig(reinterpret_cast<const char *>(data), static_cast<int>(size), config,
                           [&lines](const char *line) { lines.push_back(line); });
    // One line is one line of the log pane.
    for (const std::string &line : lines)
        FUZZ_REQUIRE(line.find('\n') == std::string::npos);
    if (!ok) {
        FUZZ_REQUIRE(!lines.empty()); // a refusal always says why
        return 0;
    }
    FUZZ_REQUIRE(!config.m_vecSections.empty());
    FUZZ_REQUIRE(config.m_iTimeout >= 1000);
    FUZZ_REQUIRE(config.m_iRetryCount >= 2);
    return 0;
}
