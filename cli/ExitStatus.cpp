// SPDX-License-Identifier: MIT
#include "ExitStatus.h"

#include <QStringList>

namespace cli {

// Formats kExitStatuses in two passes: the first finds the longest number, the second fills each
// line word by word.
QString ExitStatusSection(int width) {
    int widest = 0;
    for (const ExitStatusMeaning &entry : kExitStatuses)
        widest = std::max(widest, int(QString::number(entry.status).size()));
    // With one-digit numbers column is 5: two spaces, the digit, two spaces.
    const int column = 2 + widest + 2;
    QStringList lines{"Exit status:"};
    for (const ExitStatusMeaning &entry : kExitStatuses) {
        QString line = QString(2, ' ') + QString::number(entry.status).leftJustified(column - 2);
        // The first word stays beside its number even if it passes width, and needs no space
        // before it.
        bool first = true;
        for (const QString &word : QString(entry.meaning).split(' ')) {
            // Words stay whole: one that would pass width begins the next line.
            if (!first && line.size() + 1 + word.size() > width) {
                lines << line;
                line = QString(column, ' ') + word;
            } else {
                line += (first ? "" : " ") + word;
            }
            first = false;
        }
        lines << line;
    }
    return lines.join('\n');
}

} // namespace cli
