// SPDX-License-Identifier: MIT
// The updater on a simulated device that answers like USB full speed.
// With a display it opens the window for you to press Connect and Update.
// Without one it runs headless: it presses the buttons itself, answers the
// boxes, prints the log pane as it grows, saves a screenshot at completion
// and exits 0 only if the device's flash then equals the image.
// --verbose adds the HID channel's diagnostic lines and Qt's own messages on
// standard error; without it the output is the updater's own lines.
// --cli [OPTION...] runs `updater-cli update --all [OPTION...]` in this
// process instead, on three simulated devices of which the second refuses a
// block; it exits 0 when the other two hold the image and the second does not.
#include "DialogDriver.h"
#include "SimDevices.h"
#include "app/Language.h"
#include "app/UpdaterDlg.h"
#include "cli/Cli.h"
#include "cli/Options.h"
#include "hid/HIDDevice.h"
#include "pair/Bundle.h"
#include "pair/Pair.h"
#include "sim/SimHidBackend.h"
#include "text/Usage.h"

#include <QApplication>
#include <QFile>

#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstring>

namespace {

// The simulated device answers like USB full speed; written, it reports the
// version the image carries.
PlugOptions Device(const std::string &serial = {}) {
    return PlugOptions().Serial(serial).Latency(std::chrono::milliseconds(2)).VersionFromImage();
}

// Presses Connect, then Update, answers every box and prints the log pane as it
// grows; true when the download's completion was shown and its screenshot saved.
bool Fly(const QString &screenshot, HidBackend &backend, FILE *diagnostics) {
    DialogDriver driver;
    bool saved = false;
    driver.boxes.onBox = [&](const BoxAnswerer::Box &box) {
        printf("box: [%s] %s\n", box.title.toUtf8().constData(), box.text.toUtf8().constData());
        if (box.icon == QMessageBox::Information && driver.dlg) {
            saved = driver.dlg->grab().save(screenshot);
            printf("screenshot: %s%s\n", screenshot.toUtf8().constData(),
                   saved ? "" : " could not be written");
        }
        fflush(stdout);
    };
    driver.Open(backend); // a refused bundle's box is answered in there
    driver.dlg->SetDiagnosticStream(diagnostics);
    driver.dlg->EchoLog(stdout, "log: ");
    if (driver.boxes.boxes.isEmpty()) {
        printf("press: Connect\n");
        driver.Press(driver.ConnectButton());
    }
    if (driver.boxes.boxes.isEmpty() && driver.UpdateButton()->isEnabled()) {
        printf("press: Update\n");
        driver.Press(driver.UpdateButton());
        driver.WaitForWorker(1, 30 * 60 * 1000);
    }
    driver.Close();
    return saved;
}

const char kUsage[] =
    "Usage: %s [--verbose] [--screenshot FILE]\n"
    "       %s [--verbose] --cli [UPDATER-CLI OPTION...]\n"
    "The updater on a simulated device. With a display the window opens; without one\n"
    "the demo presses Connect and Update itself, prints the log pane and saves a\n"
    "screenshot (FILE). --cli runs `updater-cli update --all` with the options given\n"
    "after it (--json, --log-dir DIR, ...) on three simulated devices, the second of\n"
    "which refuses a block. --verbose adds the HID channel's diagnostic lines.\n"
    "Exit status: 0 when each device's flash is as expected, 1 when not, 2 for a\n"
    "usage error.\n";

// updater-cli update --all on three devices, the second refusing a block.
int Cli(const UpdatePair &pair, bool loaded, bool verbose, const QStringList &options) {
    sim::SimHidBackend backend;
    std::vector<std::shared_ptr<sim::SimDevice>> devices;
    for (const char *serial : {"DEMO-1", "DEMO-2", "DEMO-3"})
        devices.push_back(PlugFor(backend, pair.config, Device(serial)));
    if (!pair.config.m_vecSections.empty()) {
        const BinSection &s = pair.config.m_vecSections.front();
        // A block past the first 16, or the first one of a short section.
        const uint32_t block = s.size > 256 ? 256 : 0;
        devices[1]->AddFault(sim::MakeFault(sim::FaultKind::Refuse, 0xC2,
                                            int64_t(uint32_t(s.mcuStartAddr) + block)));
    }

    QFile out, err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    cli::Environment environment;
    environment.backend = &backend;
    environment.out = &out;
    environment.err = &err;
    environment.terminal =
        cli::LiveLines(isatty(STDOUT_FILENO) == 1, qgetenv("TERM"), qgetenv("NO_COLOR"));
    environment.settings.resources = QString::fromStdString(ProgramResources());
    QStringList args{"updater-cli", "update", "--all"};
    if (verbose)
        args << "--verbose";
    args << options;
    // The demo's own lines on standard error: standard output is the
    // command's alone, for --json to be read by a program.
    fprintf(stderr, "$ %s    # three simulated devices, DEMO-2 refuses a block\n",
            args.join(' ').toLocal8Bit().constData());
    const int status = cli::RunCli(args, environment);
    fprintf(stderr, "exit status: %d\n", status);
    if (status == station::kStatusUsage)
        return status;

    bool expected = loaded && status == 1;
    for (size_t i = 0; i < devices.size(); ++i) {
        const bool holds = loaded && FlashDiffers(*devices[i], pair.config, pair.image).isEmpty();
        fprintf(stderr, "flash of DEMO-%zu: %s the image\n", i + 1,
                holds ? "equals" : "does not equal");
        expected = expected && holds == (i != 1);
    }
    return expected ? 0 : 1;
}

// Qt's platform chatter ("This plugin does not support propagateSizeHints()")
// is no line of the updater's; what would end the program still shows.
void QuietQt(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[]) {
    const bool headless =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (headless)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool verbose = false, cli = false;
    QString screenshot;
    QStringList cliOptions;
    const QString program = ProgramName(QString::fromLocal8Bit(argv[0]), "updater-demo");
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (cli)
            cliOptions << arg;
        else if (arg == "--cli")
            cli = true;
        else if (arg == "--verbose" || arg == "-v")
            verbose = true;
        else if (arg == "--screenshot" && i + 1 < argc)
            screenshot = QString::fromLocal8Bit(argv[++i]);
        else if (arg == "--help" || arg == "-h") {
            printf(kUsage, qPrintable(program), qPrintable(program));
            return 0;
        } else {
            fputs(qPrintable(UsageError(program, arg == "--screenshot"
                                                     ? "--screenshot takes a file"
                                                     : "unknown option '" + arg + "'")),
                  stderr);
            return 2;
        }
    }
    FILE *diagnostics = verbose ? stderr : nullptr;
    if (!verbose)
        qInstallMessageHandler(QuietQt);
    if (cli) {
        // As updater-cli: a reader that leaves (| head) ends no download.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
        QCoreApplication app(argc, argv);
        UpdatePair pair;
        PairRefusal refusal;
        const bool loaded = LoadPair(ProgramResources(), pair, refusal);
        return Cli(pair, loaded, verbose, cliOptions);
    }
    QApplication app(argc, argv);
    // In the person's language, as the product's window is.
    InstallTranslations(app, QLocale::system(),
                        QCoreApplication::applicationDirPath() + "/../Translations");

    // The device answers with the ids the bundle names; the updater itself
    // loads the bundle again, as it always does.
    UpdatePair pair;
    PairRefusal refusal;
    const bool loaded = LoadPair(ProgramResources(), pair, refusal);
    const UpdaterConfig &config = pair.config;
    const CBinBuffer &image = pair.image;

    sim::SimHidBackend backend;
    const std::shared_ptr<sim::SimDevice> device = PlugFor(backend, config, Device());

    if (!headless) {
        UpdaterDlg dlg(backend);
        dlg.SetDiagnosticStream(diagnostics);
        dlg.show();
        return app.exec();
    }

    if (screenshot.isEmpty())
        screenshot = QCoreApplication::applicationDirPath() + "/../../../updater.png";
    const bool saved = Fly(screenshot, backend, diagnostics);
    // A refused bundle holds no image for the flash to equal.
    const bool same = loaded && FlashDiffers(*device, config, image).isEmpty();
    printf("flash: %s the image\n", same ? "equals" : "does not equal");
    return same && saved ? 0 : 1;
}
