// SPDX-License-Identifier: MIT
#include "Usage.h"

#include <QCommandLineParser>
#include <QFileInfo>

QString ProgramName(const QString &calledAs, const QString &fallback) {
    const QString name = QFileInfo(calledAs).fileName();
    return name.isEmpty() ? fallback : name;
}

QString UsageError(const QString &calledAs, const QString &problem) {
    return QString("%1: %2\nTry '%1 --help'.\n").arg(calledAs, problem);
}

QString ParserProblem(const QCommandLineParser &parser, const QStringList &args) {
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    // Qt names the first unknown option first.
    const QString &name = unknown.first();
    for (int i = 1; i < args.size() && args[i] != "--"; ++i) {
        const QString &arg = args[i];
        if (!arg.startsWith('-'))
            continue;
        const QString word = arg.section('=', 0, 0);
        if (word == "--" + name || word == "-" + name)
            return "unknown option '" + word + "'";
        // One of several short options written together (-vx).
        if (name.size() == 1 && !arg.startsWith("--") && arg.indexOf(name) > 0)
            return "unknown option '-" + name + "' in '" + arg + "'";
    }
    return "unknown option '" + name + "'";
}
