// SPDX-License-Identifier: MIT
#include "Pair.h"

#include "../config/Bundle.h"
#include "../config/Utf8.h"
#include "../image/BinImage.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char kConfigRefused[] = "Can't verify meta data, this updater is damage!";
const char kImageRefused[] = "Can't load firmare, this updater is damage!";

bool Refuse(const char *message, const std::string &problem, const std::string &path,
            const std::vector<std::string> &lines, const std::string &resources,
            PairRefusal &refusal) {
    refusal.message = message;
    refusal.hint = NoUpdateHint(resources);
    refusal.details.clear();
    if (!refusal.hint.empty())
        refusal.details.push_back(refusal.hint);
    refusal.details.push_back(problem.empty() ? "File: " + path : problem);
    refusal.details.insert(refusal.details.end(), lines.begin(), lines.end());
    return false;
}

} // namespace

bool LoadPair(const std::string &resources, UpdatePair &pair, PairRefusal &refusal,
              const LogFn &log) {
    pair.resources =
        ToUtf8(QDir::cleanPath(QFileInfo(QString::fromUtf8(resources.c_str())).absoluteFilePath()));
    std::vector<std::string> &lines = pair.lines;
    lines.clear();
    const LogFn record = [&lines, &log](const char *line) {
        lines.emplace_back(line);
        if (log)
            log(line);
    };
    const std::string xml = pair.resources + "/Updater.xml";
    if (!LoadUpdaterConfig(xml, pair.config, record))
        return Refuse(kConfigRefused, ReadProblem(xml), xml, lines, pair.resources, refusal);
    const std::string bin = pair.resources + "/Updater.bin";
    if (!LoadBin(bin, pair.config.m_iBinSize, pair.image))
        return Refuse(kImageRefused, BinLoadProblem(bin, pair.config.m_iBinSize), bin, lines,
                      pair.resources, refusal);
    if (!VerifyBinSections(pair.config, pair.image, record))
        return Refuse(kImageRefused, "", bin, lines, pair.resources, refusal);
    return true;
}
