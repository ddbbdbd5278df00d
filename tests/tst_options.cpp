// SPDX-License-Identifier: MIT
#include "Fixtures.h"
#include "app/Language.h"
#include "app/Options.h"
#include "capture/Capture.h"
#include "history/Facts.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <csignal>
#include <functional>

using Action = UpdaterOptions::Action;
// QTest::addColumn and QFETCH find a column's type through Qt's meta-type system, so the enum is
// declared to it. The macro specializes a template and has to stand at namespace scope, outside
// the class.
Q_DECLARE_METATYPE(Action)

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    // QtTest pairs this table with parse() by its name and runs parse() once per row. args leaves
    // out the program's name. A row that expects Action::Error expects an empty bundle too, even
    // where a good --bundle stood on the command line.
    void parse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << Action::Run << ""
                                 << "";
        // Parsing looks at the disk: the folder must exist, or the row would end like the ones
        // below that name a missing path. /tmp and / are there without a fixture.
        QTest::newRow("bundle") << QStringList{"--bundle", "/tmp"} << Action::Run << "/tmp"
                                << "";
        QTest::newRow("bundle with =") << QStringList{"--bundle=/"} << Action::Run << "/"
                                       << "";
        // The user's own path is named: it is no damaged update.
        QTest::newRow("bundle that does not exist")
            << QStringList{"--bundle", "/x/Updater.app"} << Action::Error << ""
            << "--bundle '/x/Updater.app': no such file or folder";
        // /proc/version is a regular file on a running Linux system, so the row needs no file of
        // its own. It also ties the test to Linux.
        QTest::newRow("bundle that is a file")
            << QStringList{"--bundle", "/proc/version"} << Action::Error << ""
            << "--bundle '/proc/version': a file, not a folder";
        QTest::newRow("help") << QStringList{"--help"} << Action::Help << ""
                              << "";
        QTest::newRow("-h") << QStringList{"-h"} << Action::Help << ""
                            << "";
        // Before QApplication has taken out Qt's options.
        QTest::newRow("help among Qt's options")
            << QStringList{"-platform", "offscreen", "--help"} << Action::Help << ""
            << "";
        // Covers the spellings side by side: a value in the next argument, a value after =, and a
        // flag with two dashes. "offscreen" and ":1" must be skipped as values; read on their own
        // they would be stray arguments. --bundle comes last, so the parser must still be in step
        // by then.
        QTest::newRow("Qt's options left to Qt")
            << QStringList{"-platform", "offscreen", "-style=Fusion", "--reverse",
                           "-display",  ":1",        "--bundle",      "/"}
            << Action::Run << "/"
            << "";
        // -platform is the last argument, so nothing is left to be its value. The valid --bundle
        // before it does not save the command line: the expected bundle is empty.
        QTest::newRow("Qt's option without its value")
            << QStringList{"--bundle", "/", "-platform"} << Action::Error << ""
            << "option '-platform' needs a value";
        QTest::newRow("version") << QStringList{"--version"} << Action::Version << ""
                                 << "";
        QTest::newRow("-V") << QStringList{"-V"} << Action::Version << ""
                            << "";
        // The letter's case decides: -V asks for the version and ends there, while -v lets the
        // program run. This row checks just the action; the effect of -v on standard error is
        // checked in program().
        QTest::newRow("-v is verbose") << QStringList{"-v"} << Action::Run << ""
                                       << "";
        QTest::newRow("bundle without a path") << QStringList{"--bundle"} << Action::Error << ""
                                               << "option '--bundle' needs a value";
        // Options as typed: Qt's own message drops the dashes.
        QTest::newRow("unknown option") << QStringList{"--frob"} << Action::Error << ""
                                        << "unknown option '--frob'";
        // The message names the option alone: the part from = on is cut off before it is quoted.
        QTest::newRow("unknown option with a value")
            << QStringList{"--frob=1"} << Action::Error << ""
            << "unknown option '--frob'";
        // A single dash with several letters is one name here, not a bundle of the flags -f, -r,
        // -o and -b. Otherwise the message would name '-f'.
        QTest::newRow("unknown single-dash word") << QStringList{"-frob"} << Action::Error << ""
                                                  << "unknown option '-frob'";
        QTest::newRow("unknown single-dash letter") << QStringList{"-x"} << Action::Error << ""
                                                    << "unknown option '-x'";
        QTest::newRow("stray argument") << QStringList{"Updater.app"} << Action::Error << ""
                                        << "Unexpected argument 'Updater.app'.";
        QTest::newRow("station") << QStringList{"--station"} << Action::Run << ""
                                 << "";
        // --capture names a folder that exists and the row still expects Run, whereas without
        // --station a file that exists is refused further down. --log-dir has its value as a
        // separate argument because parse() looks for the expected folder at the next index.
        QTest::newRow("station with a log folder and a capture folder")
            << QStringList{"--station", "--log-dir", "/tmp", "--capture", "/tmp", "--bundle", "/"}
            << Action::Run << "/"
            << "";
        // /tmp is a good folder, so the missing --station is the one thing wrong with this command
        // line.
        QTest::newRow("log folder without station")
            << QStringList{"--log-dir", "/tmp"} << Action::Error << ""
            << "--log-dir goes with --station.";
        QTest::newRow("log folder without a path")
            << QStringList{"--station", "--log-dir"} << Action::Error << ""
            << "option '--log-dir' needs a value";
        // An empty value is not a missing one: with = the option has its value, an empty string,
        // and gets a message of its own instead of "needs a value" as in the row above.
        QTest::newRow("log folder empty")
            << QStringList{"--station", "--log-dir="} << Action::Error << ""
            << "--log-dir takes a folder.";
        QTest::newRow("station with a stray argument")
            << QStringList{"--station", "Updater.app"} << Action::Error << ""
            << "Unexpected argument 'Updater.app'.";
        QTest::newRow("capture without a file") << QStringList{"--capture="} << Action::Error << ""
                                                << "--capture takes a file.";
        // The running test's own binary is a file sure to exist, wherever the build folder lies.
        // Its path is known only at run time, so the expected message is put together from it.
        QTest::newRow("capture into a file that exists")
            << QStringList{"--capture", QCoreApplication::applicationFilePath()} << Action::Error
            << ""
            << "--capture '" + QCoreApplication::applicationFilePath() +
                   "': exists already; a capture is a new file";
    }
    // A failed QCOMPARE returns from the method, so the action is compared first: a wrong action
    // is reported as such and not as a difference in one of the texts.
    void parse() {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(QString, bundle);
        QFETCH(QString, error);
        // "Updater" stands where argv[0] would be. Without it the first argument of the row would
        // take the place of the program's name.
        const UpdaterOptions options = ParseUpdaterOptions(QStringList{"Updater"} + args);
        QCOMPARE(options.action, action);
        QCOMPARE(options.bundle, bundle);
        QCOMPARE(options.error, error);
        // station and logDir have no column; what they should be is worked out from args. Rows
        // that end in Error, Help or Version leave both unchecked.
        if (action == Action::Run) {
            QCOMPARE(options.station, args.contains("--station"));
            const int logDir = int(args.indexOf("--log-dir"));
            // For {"--station", "--log-dir", "/tmp", ...} the index is 1 and args.value(2) gives
            // "/tmp". The search is for the exact string, so a Run row written as --log-dir=/tmp
            // would not be found and would wrongly expect an empty folder here.
            QCOMPARE(options.logDir, logDir >= 0 ? args.value(logDir + 1) : QString());
        }
    }

    // The window's station is updater-cli update --station's, with the
    // window's options.
    void stationSettings() {
        // With --station alone, the settings show the defaults: no bundle, log folder or capture
        // folder, and a history file at the place history::DefaultPath() gives.
        const station::Settings plain =
            StationSettings(ParseUpdaterOptions({"Updater", "--station"}), "/res");
        QVERIFY(plain.station);
        // Compared as int, so that a failure prints two numbers.
        QCOMPARE(int(plain.end), int(EndAfterHandshake::WhenCurrent));
        QCOMPARE(plain.resources, QString("/res"));
        QVERIFY(plain.bundle.isEmpty() && plain.logDir.isEmpty() && plain.captureDir.isEmpty());
        QCOMPARE(plain.historyFile, QString::fromStdString(history::DefaultPath()));
        // With each path given a different value, a mix-up between two fields shows up. The
        // argument of --capture ends up in captureDir, and --history replaces the default path.
        const station::Settings given = StationSettings(
            ParseUpdaterOptions({"Updater", "--station", "--capture", "/tmp/c", "--log-dir",
                                 "/tmp/l", "--bundle", "/", "--history", "/tmp/h.sqlite"}),
            "/res");
        QCOMPARE(given.bundle, QString("/"));
        QCOMPARE(given.logDir, QString("/tmp/l"));
        QCOMPARE(given.captureDir, QString("/tmp/c"));
        QCOMPARE(given.historyFile, QString("/tmp/h.sqlite"));
    }

    // The program itself, with no display: options are read before Qt
    // connects to one, and a window needs -platform offscreen. The operator
    // plugin answers the boxes and closes the window.
    void program_data() {
        QTest::addColumn<QStringList>("args"); // %pair: the bundle the row makes
        // Run() reads this name: "" and "empty" leave the bundle's Resources folder without files,
        // other names get both Updater.xml and Updater.bin. "with message", "no vid" and "short
        // image" then alter the pair; "accepted" has no branch of its own and is the unaltered
        // pair.
        QTest::addColumn<QString>("pair");
        // In these rows 2 stands for a command line or folder that was refused, 1 for a bundle
        // that was refused or a missing display, and 0 for a normal end.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");     // the first line on stdout
        QTest::addColumn<QStringList>("err"); // lines that stderr must hold
        // The bundle lies in a temporary folder that does not exist until Run() makes it, so the
        // rows write %pair and Run() puts the path in.
        const QStringList offscreen{"-platform", "offscreen", "--bundle", "%pair"};
        const QString config = "operator: box [Error] Can't verify meta data, this updater is "
                               "damage!";
        const QString image = "operator: box [Error] Can't load firmare, this updater is damage!";
        QTest::newRow("help") << QStringList{"--help"} << "" << 0 << "Usage: Updater [options]"
                              << QStringList{};
        QTest::newRow("version") << QStringList{"--version"} << "" << 0
                                 << "Updater " UPDATER_VERSION << QStringList{};
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << "" << 2 << ""
            << QStringList{"Updater: unknown option '--bogus'", "Try 'Updater --help'."};
        QTest::newRow("bundle that does not exist")
            << QStringList{"--bundle", "/nonexistent"} << "" << 2 << ""
            << QStringList{"Updater: --bundle '/nonexistent': no such file or folder"};
        // Run() takes DISPLAY out of the environment, so xcb would have nothing to connect to.
        // Status 2 with the option's own message shows that the arguments were judged before Qt
        // tried.
        QTest::newRow("unknown option after Qt's")
            << QStringList{"-style", "Fusion", "-reverse", "-platform", "xcb", "--frob"} << "" << 2
            << "" << QStringList{"Updater: unknown option '--frob'"};
        QTest::newRow("bundle without a path")
            << QStringList{"--bundle"} << "" << 2 << ""
            << QStringList{"Updater: option '--bundle' needs a value"};
        QTest::newRow("stray argument") << QStringList{"Updater.app"} << "" << 2 << ""
                                        << QStringList{"Updater: Unexpected argument "
                                                       "'Updater.app'."};
        QTest::newRow("log folder without station")
            << QStringList{"--log-dir", "/tmp"} << "" << 2 << ""
            << QStringList{"Updater: --log-dir goes with --station."};
        // The station checks its folder as updater-cli does, and says why in a box.
        QTest::newRow("station's log folder that is a file")
            << offscreen + QStringList{"--station", "--log-dir", "/proc/version"} << "accepted" << 2
            << ""
            << QStringList{"operator: box [Updater station] Updater: --log-dir '/proc/version': a "
                           "file, not a folder"};
        // No display and none named: a line instead of Qt's abort.
        QTest::newRow("no display")
            << QStringList{"--bundle", "%pair"} << "accepted" << 1 << ""
            << QStringList{"Updater: no display to show the window on (DISPLAY and "
                           "WAYLAND_DISPLAY are unset); updater-cli updates without one."};
        // The operator's line proves that a window with this title came up and was closed; status
        // 0 alone would not tell that.
        QTest::newRow("accepted, then closed")
            << offscreen << "accepted" << 0 << ""
            << QStringList{"operator: closes [Widget Updater V1.2]"};
        // The first expected line is the message that Run() writes into this pair's Updater.xml,
        // so it must travel from the configuration through the log to standard error.
        QTest::newRow("-v: the log pane on standard error too")
            << offscreen + QStringList{"-v"} << "with message" << 0 << ""
            << QStringList{"Plug in the device.", "operator: closes [Widget Updater V1.2]"};
        // The window works on without the capture it was asked for.
        QTest::newRow("capture that cannot be made")
            << offscreen + QStringList{"--capture", "/nonexistent/c.jsonl"} << "accepted" << 0 << ""
            << QStringList{"Updater: Can't keep the capture: /nonexistent/c.jsonl cannot be made: "
                           "No such file or directory",
                           "operator: closes [Widget Updater V1.2]"};
        // Two lines are needed: the box's text as the operator plugin reports it, and the reason
        // with the folder's path. The %pair inside the sentence is replaced as well.
        QTest::newRow("empty bundle")
            << offscreen << "empty" << 1 << ""
            << QStringList{config, "This updater holds no update: Updater.xml and Updater.bin "
                                   "belong in %pair/Contents/Resources."};
        // The box is the same as for an empty bundle; the second line is what tells the two causes
        // apart.
        QTest::newRow("configuration refused")
            << offscreen << "no vid" << 1 << "" << QStringList{config, "Error : Can't read vid"};
        QTest::newRow("image refused")
            << offscreen << "short image" << 1 << "" << QStringList{image};
    }
    void program() {
        QFETCH(QStringList, args);
        QFETCH(QString, pair);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QStringList, err);
        // No variables of its own: these rows run with the environment that Run() sets up, the
        // operator plugin included.
        Run(args, pair, {}, status, out, err);
    }

    // SIGTERM or SIGINT ends the window as its close would, with the status
    // a shell gives for that signal: its capture is closed with its end line.
    void endsOnSignal_data() {
        // The expected status is 128 plus the signal's number: SIGTERM is 15 and gives 143, SIGINT
        // is 2 and gives 130.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void endsOnSignal() {
        QFETCH(int, signal);
        // Declared here and not left to Run(), whose own folder is gone when it returns: the
        // capture is read after that.
        QTemporaryDir dir;
        const QString file = dir.filePath("run.capture.jsonl.gz");
        // No operator: the window stays open until the signal.
        Run({"-platform", "offscreen", "--bundle", "%pair", "--capture", file}, "accepted",
            {{"QT_QPA_GENERIC_PLUGINS", ""}}, 128 + signal, "", {}, [&](QProcess &p) {
                // Made after the signals are taken: from then on one is no kill.
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 30000);
                // kill() returns 0 once the signal is sent. A check that fails in this lambda
                // returns from the lambda alone; Run() then goes on to wait for the program.
                QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
            });
        // By now the program has ended, so the file is complete. Loading it shows that the signal
        // left a capture that can be read, and the header shows which program wrote it.
        capture::Capture capture;
        std::string error;
        QVERIFY2(capture::Load(QFile::encodeName(file).toStdString(), capture, error),
                 error.c_str());
        QCOMPARE(QString::fromStdString(capture.header.program), "Updater " UPDATER_VERSION);
    }

    // The window's words by the system's locale: its buttons, a box with its
    // hint and Qt's own buttons. The C locale shows the English exactly;
    // stderr keeps the English lines for support in every language.
    void language_data() {
        // Goes into LANG. Run() removes LANGUAGE, LC_ALL and LC_MESSAGES, which would outrank it,
        // so the row's value decides the language.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("pair");
        QTest::addColumn<QStringList>("err"); // lines that stderr must hold
        // The English line for support. The German and French box rows expect it beside the
        // translated hint, which shows that standard error is not translated along with the box.
        const QString empty = "This updater holds no update: Updater.xml and Updater.bin belong "
                              "in %pair/Contents/Resources.";
        QTest::newRow("German window")
            << "de_DE.UTF-8"
            << "accepted"
            << QStringList{"operator: buttons [Verbinden] [Aktualisieren]",
                           "operator: closes [Widget Updater V1.2]"};
        QTest::newRow("German box")
            << "de_DE.UTF-8"
            << "empty"
            << QStringList{"operator: box [Fehler] Die Metadaten lassen sich nicht prüfen, "
                           "dieser Updater ist beschädigt!",
                           "operator: hint Dieser Updater enthält kein Update: Updater.xml und "
                           "Updater.bin gehören nach %pair/Contents/Resources.",
                           "operator: box buttons [OK] [Details einblenden...]", empty};
        QTest::newRow("French box")
            << "fr_FR.UTF-8"
            << "empty"
            << QStringList{"operator: box [Erreur] Impossible de vérifier les métadonnées, ce "
                           "programme de mise à jour est endommagé !",
                           "operator: hint Ce programme ne contient aucune mise à jour : "
                           "Updater.xml et Updater.bin doivent se trouver dans "
                           "%pair/Contents/Resources.",
                           "operator: box buttons [OK] [Montrer les détails...]", empty};
        QTest::newRow("C window") << "C"
                                  << "accepted"
                                  << QStringList{"operator: buttons [Connect] [Update]",
                                                 "operator: closes [Widget Updater V1.2]"};
        // In the C locale the hint and the support line have the same words. They still count as
        // two lines, since a line must match whole and one of them starts with "operator: hint ".
        QTest::newRow("C box")
            << "C"
            << "empty"
            << QStringList{"operator: box [Error] Can't verify meta data, this updater is damage!",
                           "operator: hint " + empty,
                           "operator: box buttons [OK] [Show Details...]", empty};
    }
    void language() {
        QFETCH(QString, lang);
        QFETCH(QString, pair);
        QFETCH(QStringList, err);
        // An "empty" bundle ends with status 1 after its box; an "accepted" one opens the window,
        // which the operator closes, with status 0.
        Run({"-platform", "offscreen", "--bundle", "%pair"}, pair, {{"LANG", lang}},
            pair == "empty" ? 1 : 0, "", err);
    }

    // The core's lines in the window's German: a marked text's values put in
    // their place; plain lines (the protocol's coded diagnostics, the checks'
    // lines, the system's words) stay as written, so that support reads them.
    void coreLines_data() {
        // source is the English text with its places %1 and %2, values fills them in order, and
        // marked says whether the text may be translated. shown is the line expected with the
        // German translator installed.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("shown");
        QTest::newRow("box") << "Can't find device, Please connect device!" << QStringList() << true
                             << "Kein Gerät gefunden. Bitte schließen Sie das Gerät an!";
        // The German text is looked up by the source with %1 still in it; the value goes in
        // afterwards. Looking up the finished "Current version : v01.02.0A" would find no entry.
        QTest::newRow("one value") << "Current version : v%1" << QStringList{"01.02.0A"} << true
                                   << "Aktuelle Version: v01.02.0A";
        QTest::newRow("two values")
            << "Can't open %1: %2 (see the udev rule: updater-bundle udev-rule)"
            << QStringList{"/dev/hidraw3", "Permission denied"} << true
            << "/dev/hidraw3 lässt sich nicht öffnen: Permission denied (siehe die udev-Regel: "
               "updater-bundle udev-rule)";
        QTest::newRow("ids and a count")
            << "Looked for USB device %1; %2 attached, none could be opened."
            << QStringList{"1234:5678", "2"} << true
            << "Gesucht wurde das USB-Gerät 1234:5678; angeschlossen: 2, keines ließ sich öffnen.";
        // A value is put in once, never read as a place for another.
        QTest::newRow("a value with a place in it")
            << "Can't open %1: %2 (see the udev rule: updater-bundle udev-rule)"
            << QStringList{"/dev/%2", "%1"} << true
            << "/dev/%2 lässt sich nicht öffnen: %1 (siehe die udev-Regel: updater-bundle "
               "udev-rule)";
        QTest::newRow("blank") << "" << QStringList() << false << "";
        // Plain, even where the words are those of a marked text.
        QTest::newRow("plain with a marked text's words")
            << "Can't find device, Please connect device!" << QStringList() << false
            << "Can't find device, Please connect device!";
        // Each text serves as row name, source and expected line at once: unmarked, it must come
        // out of the German translator unchanged.
        for (const char *english :
             {"Write data fail(1025)", "Device Erase Flash Error(950)", "Unknow reply code(1056)",
              "Can't match the device's replies to the frames sent",
              "Failed data block: index 3, device address 0x00008030", "Error : Can't read vid",
              "/x/Updater.xml: No such file or directory"})
            QTest::newRow(english) << english << QStringList() << false << english;
    }
    void coreLines() {
        QFETCH(QString, source);
        QFETCH(QStringList, values);
        QFETCH(bool, marked);
        QFETCH(QString, shown);
        // The values are appended in the row's order, so the first one belongs to %1 and the
        // second to %2.
        Message message(source.toStdString());
        for (const QString &value : values)
            message.values.push_back(value.toStdString());
        message.marked = marked;
        QTranslator german;
        // The locale is given outright, so the result does not depend on the machine's language.
        // Qt builds the file's name from "updater", "_" and the locale's name, as in
        // updater_de.qm, and looks in UPDATER_TRANSLATIONS.
        QVERIFY(german.load(QLocale(QLocale::German, QLocale::Germany), "updater", "_",
                            UPDATER_TRANSLATIONS));
        // An installed translator acts on the whole application. The line is made while it is in
        // place, and it is taken out before the first comparison, which may return early; the
        // second comparison needs the application without it.
        QCoreApplication::installTranslator(&german);
        const QString line = Translated(message);
        QCoreApplication::removeTranslator(&german);
        QCOMPARE(line, shown);
        // No translator: the English, values in place.
        QCOMPARE(Translated(message), QString::fromStdString(message.English()));
    }

private:
    // Runs the real Updater on a bundle made for pair, with no display and
    // env's variables, and checks its status, its first line on stdout and
    // that stderr holds each line of err (%pair: the bundle).
    // during, when given, runs once the program has started.
    void Run(QStringList args, const QString &pair, const QMap<QString, QString> &env, int status,
             const QString &out, QStringList err,
             const std::function<void(QProcess &)> &during = nullptr) {
        // Holds the bundle for the length of this call; the folder is deleted on return, when the
        // program has ended.
        QTemporaryDir dir;
        const QString bundle = dir.filePath("Updater.app");
        const QString resources = bundle + "/Contents/Resources";
        QVERIFY(QDir().mkpath(resources));
        // Both cases leave Resources in place but empty. "" is for rows whose arguments do not use
        // the bundle at all.
        if (!pair.isEmpty() && pair != "empty") {
            const UpdaterConfig c = SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
            QByteArray xml = QByteArray::fromStdString(
                UpdaterConfigXml(c, pair == "with message" ? "Plug in the device." : ""));
            // Replaces the exact text, so it relies on how UpdaterConfigXml() writes the tag and
            // on the vid of SampleConfig(). If either changes, nothing is removed and the row for
            // "no vid" fails because the pair is accepted.
            if (pair == "no vid")
                xml.replace("<vid>0x1234</vid>", "");
            QFile file(resources + "/Updater.xml");
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size());
            // Closing flushes what write() has buffered; the program opens the file from another
            // process and must find it whole.
            file.close();
            // Made from the configuration c and not from the edited XML, so in the "no vid" case
            // the image stays as it is in an accepted pair.
            const CBinBuffer image = SampleImage(c);
            QVERIFY(image.Save((resources + "/Updater.bin").toStdString()));
            // 0x3F is 63 bytes, one less than the 0x40 used for the section above: the smallest
            // cut that makes the image too short.
            if (pair == "short image")
                QVERIFY(QFile::resize(resources + "/Updater.bin", 0x3F));
        }
        // args and err are taken by value so that they can be changed here. The path is put in
        // wherever %pair occurs, also in the middle of a sentence.
        args.replaceInStrings("%pair", bundle);
        err.replaceInStrings("%pair", bundle);

        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The program inherits the environment of whoever runs the test. A display would spoil the
        // row without one, and the language variables would overrule the LANG that language()
        // sets.
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            environment.remove(name);
        QTemporaryDir runtime; // else Qt warns first on stderr
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        // The window keeps its history in the user's data folder: a scratch one.
        QTemporaryDir data;
        environment.insert("XDG_DATA_HOME", data.path());
        environment.remove("STATE_DIRECTORY");
        environment.insert("QT_PLUGIN_PATH", OPERATOR_PLUGINS);
        environment.insert("QT_QPA_GENERIC_PLUGINS", "operator");
        // Comes last so that a test can override what is set above: endsOnSignal() empties
        // QT_QPA_GENERIC_PLUGINS this way to run without the operator.
        for (auto it = env.begin(); it != env.end(); ++it)
            environment.insert(it.key(), it.value());
        p.setProcessEnvironment(environment);
        p.start(UPDATER_EXE, args);
        if (during)
            during(p);
        // A window or box that nobody closes would otherwise hang the test. When the minute is up
        // the check fails, and the QProcess destructor kills the program on the way out.
        QVERIFY(p.waitForFinished(60000));
        const QString stderrText = QString::fromUtf8(p.readAllStandardError());
        // A process killed by a signal counts as CrashExit. For endsOnSignal() this means the
        // program must catch the signal and exit by itself with 143 or 130; dying from it would
        // not pass.
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(stderrText));
        // QVERIFY2 instead of QCOMPARE, so that a wrong status is reported together with the
        // program's standard error.
        QVERIFY2(p.exitCode() == status,
                 qPrintable(QString("status %1, stderr:\n%2").arg(p.exitCode()).arg(stderrText)));
        // Cuts out the first line, so the rest of a long help text is not compared. An empty out
        // expects no text on that line, which is also the result when nothing was printed.
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()).section('\n', 0, 0), out);
        // An expected line must equal a whole line of the output. Further lines and their order do
        // not matter, so a warning in between breaks nothing.
        const QStringList lines = stderrText.split('\n');
        for (const QString &line : err)
            QVERIFY2(lines.contains(line),
                     qPrintable("no line \"" + line + "\" in:\n" + stderrText));
    }
};

// The test itself has just a QCoreApplication and needs no display; windows belong to the program
// it starts. The application object is still needed, for applicationFilePath() and for installing
// the translator.
QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
