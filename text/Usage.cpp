// SPDX-License-Identifier: MIT
#include "Usage.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

// Words command-line errors: ParserProblem finds the reason and UsageError sets it into the
// message. UsageError prints the name as given, so a caller passes it through ProgramName first.
QString ProgramName(const QString &calledAs, const QString &fallback) {
    const QString name = QFileInfo(calledAs).fileName();
    return name.isEmpty() ? fallback : name;
}

QString UsageError(const QString &calledAs, const QString &problem) {
    // Both values go in with one arg call, so a "%1" inside the problem is not replaced.
    return QString("%1: %2\nTry '%1 --help'.\n").arg(calledAs, problem);
}

QString ParserProblem(const QCommandLineParser &parser, const QStringList &args) {
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty()) {
        // Qt's two other problems, in the words of our own errors.
        const QString text = parser.errorText();
        // These patterns match Qt's English wording; any other text is returned unchanged below.
        const QRegularExpressionMatch missing =
            QRegularExpression("^Missing value after '(.*)'\\.$").match(text);
        if (missing.hasMatch())
            return "option '" + missing.captured(1) + "' needs a value";
        const QRegularExpressionMatch unexpected =
            QRegularExpression("^Unexpected value after '(.*)'\\.$").match(text);
        // Cuts the value off: '--verbose=3' is reported as '--verbose'.
        if (unexpected.hasMatch())
            return "option '" + unexpected.captured(1).section('=', 0, 0) + "' takes no value";
        return text;
    }
    // Qt names the first unknown option first.
    const QString &name = unknown.first();
    // Starts after the program name and stops at "--", after which nothing is an option.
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
