// SPDX-License-Identifier: MIT
#include "Cli.h"

#include "Command.h"
#include "Record.h"
#include "history/Facts.h"
#include "history/Line.h"
#include "job/DeviceJob.h"
#include "pair/Bundle.h"
#include "text/StrFmt.h"
#include "text/Usage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstring>

namespace cli {

static_assert(std::atomic<unsigned>::is_always_lock_free, "Raise runs in a signal handler");

void Interrupts::Raise(int signal) noexcept {
    if (signal == SIGTERM)
        ++m_raisedTerm;
    else
        ++m_raisedInt;
}

int Interrupts::Take() {
    if (m_raisedTerm.load() != m_takenTerm) {
        ++m_takenTerm;
        return SIGTERM;
    }
    if (m_raisedInt.load() != m_takenInt) {
        ++m_takenInt;
        return SIGINT;
    }
    return 0;
}

QString Command::NoDeviceText() const {
    return QString::fromStdString(
        StrFmt::Format("No device with USB ids %04x:%04x", unsigned(vid), unsigned(pid)));
}

QString Command::ServiceRuleText() const {
    QString bundle = QDir::cleanPath(
        QFileInfo(options.bundle.isEmpty() ? env.resources : options.bundle).absoluteFilePath());
    if (bundle.endsWith(".app/Contents/Resources"))
        bundle.chop(int(strlen("/Contents/Resources")));
    const std::string rule =
        StrFmt::Format("/etc/udev/rules.d/70-updater-%04x-%04x.rules", unsigned(pair.config.m_iVid),
                       unsigned(pair.config.m_iPid));
    return QString("As a service, updater-cli opens devices through its group updater; "
                   "let the group open them with: updater-bundle udev-rule --group updater "
                   "%1 | sudo tee %2, then plug the device in again")
        .arg(bundle, QString::fromStdString(rule));
}

namespace {

bool LoadPair(Command &command) {
    const std::string resources =
        command.options.bundle.isEmpty()
            ? command.env.resources.toStdString()
            : BundleResources(QFile::encodeName(command.options.bundle).toStdString());
    PairRefusal refusal;
    if (!::LoadPair(resources, command.pair, refusal)) {
        QStringList details;
        for (const std::string &line : refusal.details)
            details << QString::fromStdString(line);
        command.output.Error(QString::fromStdString(refusal.message.English()), kStatusPairRefused,
                             details);
        return false;
    }
    command.installs = version::OfImage(command.pair.image, command.pair.config.m_vecSections);
    return true;
}

// Device runs go on without a history that cannot be kept: said once.
void OpenHistory(Command &command, const char *commandWord) {
    const QString path =
        command.options.history.isEmpty() ? command.env.historyFile : command.options.history;
    if (path.isEmpty())
        return;
    std::string problem;
    command.history = history::Store::Open(QFile::encodeName(path).toStdString(), problem);
    if (!command.history) {
        command.output.Warning("Can't keep the run history in " + QString::fromStdString(problem),
                               {});
        return;
    }
    command.facts = history::FactsOf("updater-cli", UPDATER_VERSION, commandWord, command.pair);
    command.facts.station = command.env.station.toStdString();
}

int Run(Command &command) {
    const Options &options = command.options;
    // Before anything is sent: a run without its record is not wanted.
    QString reason;
    if (!options.logDir.isEmpty() && !CheckRecordDir(options.logDir, reason)) {
        command.output.Error(QString("Can't write records to %1: %2").arg(options.logDir, reason),
                             kStatusUsage);
        return kStatusUsage;
    }
    if (!options.captureDir.isEmpty() && !CheckRecordDir(options.captureDir, reason)) {
        command.output.Error(
            QString("Can't write captures to %1: %2").arg(options.captureDir, reason),
            kStatusUsage);
        return kStatusUsage;
    }
    if (options.command == Options::Command::History)
        return HistoryCommand(command);
    const bool needPair = options.command != Options::Command::List || !options.vid || !options.pid;
    if (needPair && !LoadPair(command))
        return kStatusPairRefused;
    command.vid = options.vid ? options.vid : command.pair.config.m_iVid;
    command.pid = options.pid ? options.pid : command.pair.config.m_iPid;
    switch (options.command) {
    case Options::Command::List:
        return ListCommand(command);
    case Options::Command::Version:
        OpenHistory(command, "version");
        return VersionCommand(command);
    case Options::Command::Update:
    case Options::Command::History:
        break;
    }
    OpenHistory(command, "update");
    return UpdateCommand(command);
}

} // namespace

bool LiveLines(bool isTerminal, const QByteArray &term, const QByteArray &noColor) {
    return isTerminal && term != "dumb" && noColor.isEmpty();
}

int RunCli(const QStringList &arguments, Environment &environment) {
    Options options;
    Parsed parsed = ParseOptions(arguments, options);
    // The line's connection is named by its setting, never repeated: it may
    // hold a password.
    std::string problem;
    const bool usesLine = options.station || options.query.line;
    if (parsed.run && options.query.line && environment.lineDb.isEmpty()) {
        parsed.run = false;
        parsed.status = kStatusUsage;
        parsed.text = UsageError(ProgramName(arguments.value(0), "updater-cli"),
                                 "--db asks the line's database, which UPDATER_LINE_DB names (a "
                                 "libpq connection string or service=NAME): it is not set");
    } else if (parsed.run && usesLine && !environment.lineDb.isEmpty() &&
               !history::CheckConnection(environment.lineDb.toStdString(), problem)) {
        parsed.run = false;
        parsed.status = kStatusUsage;
        parsed.text = UsageError(ProgramName(arguments.value(0), "updater-cli"),
                                 "UPDATER_LINE_DB is no connection string: " +
                                     QString::fromStdString(problem));
    }
    if (!parsed.run) {
        (parsed.status == kStatusCompleted ? environment.out : environment.err)
            ->write(parsed.text.toUtf8());
        return parsed.status;
    }
    const Output::Mode mode = options.json           ? Output::Mode::Json
                              : environment.terminal ? Output::Mode::Terminal
                                                     : Output::Mode::Plain;
    const std::unique_ptr<Output> output = Output::Make(*environment.out, *environment.err, mode);
    output->SetQuiet(options.quiet);
    output->SetRows(environment.terminalRows);
    Command command(options, environment, *output);
    return Run(command);
}

} // namespace cli
