// SPDX-License-Identifier: MIT
#include "../hid/HidapiBackend.h"
#include "Language.h"
#include "Options.h"
#include "StationRun.h"
#include "StationWindow.h"
#include "UpdaterDlg.h"
#include "capture/Capture.h"
#include "history/Store.h"
#include "pair/Bundle.h"
#include "station/Output.h"
#include "text/Usage.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <pthread.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/signalfd.h>
#endif

#include <clocale>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Takes what is written to it, and keeps none of it.
class Dropped : public QIODevice {
public:
    Dropped() { open(QIODevice::WriteOnly); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override { return size; }
};

// SIGTERM and SIGINT as events on the window's thread, so that the window
// ends as a close would: its capture gets its end line, a download is
// stopped, not cut. Blocked in every thread and read from a signalfd, so
// that no wait on a device is cut short by one: made before any thread
// starts, Qt's own included. Elsewhere they keep their default action.
class EndSignals {
public:
    EndSignals() {
#ifdef __linux__
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        if (pthread_sigmask(SIG_BLOCK, &m_set, nullptr) == 0)
            m_fd = signalfd(-1, &m_set, SFD_CLOEXEC | SFD_NONBLOCK);
        // Without one to read them they would never end the program.
        if (m_fd < 0)
            pthread_sigmask(SIG_UNBLOCK, &m_set, nullptr);
#endif
    }
    ~EndSignals() {
        if (m_fd >= 0)
            close(m_fd);
    }

    // Whether Listen hears them: without a signalfd they keep their default action.
    bool Heard() const {
        return m_fd >= 0;
    }

    // ended(signal) on this thread for each one, from its event loop on.
    void Listen(std::function<void(int)> ended) {
#ifdef __linux__
        if (m_fd < 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this, ended] {
            signalfd_siginfo info{};
            while (read(m_fd, &info, sizeof info) == ssize_t(sizeof info))
                ended(int(info.ssi_signo));
        });
#else
        (void)ended;
#endif
    }

    // Ends the program with signal, as its default action would have.
    void Die(int signal) {
        std::signal(signal, SIG_DFL);
#ifdef __linux__
        pthread_sigmask(SIG_UNBLOCK, &m_set, nullptr);
#endif
        raise(signal);
    }

private:
    sigset_t m_set{};
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// A station's stop requests where no signalfd takes the signals, from their
// handler.
station::Interrupts g_unheard;

void OnUnheardSignal(int signal) {
    g_unheard.Raise(signal);
}

// The station with the window for its face, and updater-cli's plain lines on
// standard error (its notices and log lines only with -v); its exit status.
int RunStation(const UpdaterOptions &options, HidBackend &backend, EndSignals &ends) {
    QApplication::setQuitOnLastWindowClosed(false); // the station ends, then the window
    QFile err;
    err.open(stderr, QIODevice::WriteOnly | QIODevice::Unbuffered);
    Dropped dropped;
    const std::unique_ptr<station::Output> lines =
        station::Output::Make(options.verbose ? static_cast<QIODevice &>(err) : dropped, err,
                              station::Output::Mode::Plain);
    StationWindow window;
    window.show();
    int endedBy = 0; // a signal before the station ran
    station::Station *running = nullptr;
    // Ctrl-C in the terminal it was started from works as in updater-cli.
    ends.Listen([&](int signal) {
        if (running != nullptr)
            running->Interrupt(signal);
        else if (endedBy == 0 && (endedBy = signal) != 0)
            QCoreApplication::exit(); // the box that says why it cannot run
    });
    station::Settings settings =
        StationSettings(options, QString::fromStdString(ProgramResources()));
    if (!ends.Heard()) {
        // Never a stop that cuts downloads off: the station polls these.
        std::signal(SIGINT, OnUnheardSignal);
        std::signal(SIGTERM, OnUnheardSignal);
        settings.interrupts = &g_unheard;
    }
    const int status = RunStationWindow(settings, backend, window, *lines,
                                        [&running](station::Station *s) { running = s; });
    return endedBy != 0 ? 128 + endedBy : status;
}

// What needs no window: help, the version, a usage error, or no display to
// show one on; its exit status, or -1 when a window is to run.
int WithoutWindow(const UpdaterOptions &options, const QStringList &args, int argc, char *argv[]) {
    switch (options.action) {
    case UpdaterOptions::Action::Help: {
        QCoreApplication core(argc, argv);
        fputs(UpdaterHelpText().toLocal8Bit().constData(), stdout);
        return kExitClosed;
    }
    case UpdaterOptions::Action::Version:
        fputs(UpdaterVersionText().toLocal8Bit().constData(), stdout);
        return kExitClosed;
    case UpdaterOptions::Action::Error:
        fputs(UsageError(ProgramName(args.value(0), "Updater"), options.error)
                  .toLocal8Bit()
                  .constData(),
              stderr);
        return kExitUsage;
    case UpdaterOptions::Action::Run:
        break;
    }
    if (!HasDisplay(options)) {
        const QByteArray name = QFile::encodeName(QFileInfo(args.value(0)).fileName());
        fprintf(stderr,
                "%s: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are unset); "
                "updater-cli updates without one.\n",
                name.constData());
        return kExitNoDisplay;
    }
    return -1;
}

// The single device's window until it is closed or a signal ends it; the
// exit status.
int RunWindow(const UpdaterOptions &options, HidBackend &backend, EndSignals &ends) {
    QString resources;
    if (!options.bundle.isEmpty())
        resources = QFile::decodeName(
            BundleResources(QFile::encodeName(options.bundle).toStdString()).c_str());
    int endedBy = 0; // the signal that ended the window
    UpdaterDlg *window = nullptr;
    ends.Listen([&endedBy, &window, &ends](int signal) {
        // A second one ends the program at once, as if we had not asked.
        if (endedBy != 0)
            ends.Die(signal);
        endedBy = signal;
        if (window != nullptr)
            window->End();
        else
            QCoreApplication::exit(); // a refused pair's box, before the window
    });
    // A capture that cannot be kept is said; the window works without it.
    capture::Writer capture;
    const bool capturing = !options.capture.isEmpty() &&
                           capture.Open(QFile::encodeName(options.capture).toStdString());
    if (!options.capture.isEmpty() && !capturing)
        fprintf(stderr, "Updater: Can't keep the capture: %s\n", capture.Error().c_str());
    std::string historyProblem;
    const std::unique_ptr<history::Store> history =
        history::Store::Open(QFile::encodeName(HistoryFile(options)).toStdString(), historyProblem);
    int status = 0;
    bool refused = false;
    {
        UpdaterDlg dialog(backend, resources, nullptr);
        if (!options.capture.isEmpty())
            dialog.SetCapture(&capture); // which says in the pane what went wrong
        dialog.SetHistory(history.get(), QString::fromStdString(historyProblem));
        if (options.verbose)
            dialog.EchoLog(stderr);
        window = &dialog;
        if (endedBy == 0) {
            dialog.show();
            status = QApplication::exec();
        }
        window = nullptr;
        refused = dialog.IsRefused();
    } // the dialog waits for its worker, the capture's last writer
    if (capturing && !capture.Close())
        fprintf(stderr, "Updater: Can't keep the capture: %s\n", capture.Error().c_str());
    // As a shell tells a program a signal ended; a refused pair has closed the
    // window already, and a launcher must not take that for success.
    return endedBy != 0 ? 128 + endedBy : refused ? kExitRefused : status;
}

} // namespace

int main(int argc, char *argv[]) {
    // The arguments are read before any application object exists, which
    // would set the locale they are decoded with: set it first.
    setlocale(LC_ALL, "");
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Read before QApplication connects to the display: without one it
    // aborts, and help, version and a usage error need no window.
    const UpdaterOptions options = ParseUpdaterOptions(args);
    if (const int status = WithoutWindow(options, args, argc, argv); status >= 0)
        return status;
    const auto endSignals = std::make_unique<EndSignals>();
    QApplication app(argc, argv);
    InstallTranslations(app, QLocale::system(),
                        QCoreApplication::applicationDirPath() + "/../Translations");
    HidapiBackend backend;
    return options.station ? RunStation(options, backend, *endSignals)
                           : RunWindow(options, backend, *endSignals);
}
