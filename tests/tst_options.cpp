// SPDX-License-Identifier: MIT
#include "Fixtures.h"
#include "app/Options.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using Action = UpdaterOptions::Action;
Q_DECLARE_METATYPE(Action)

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void parse_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << Action::Run << ""
                                 << "";
        QTest::newRow("bundle") << QStringList{"--bundle", "/x/Updater.app"} << Action::Run
                                << "/x/Updater.app"
                                << "";
        QTest::newRow("bundle with =") << QStringList{"--bundle=/x"} << Action::Run << "/x"
                                       << "";
        QTest::newRow("help") << QStringList{"--help"} << Action::Help << ""
                              << "";
        QTest::newRow("-h") << QStringList{"-h"} << Action::Help << ""
                            << "";
        // Before QApplication has taken out Qt's options.
        QTest::newRow("help among Qt's options")
            << QStringList{"-platform", "offscreen", "--help"} << Action::Help << ""
            << "";
        QTest::newRow("Qt's options left to Qt")
            << QStringList{"-platform", "offscreen", "-style=Fusion", "--reverse",
                           "-display",  ":1",        "--bundle",      "/x"}
            << Action::Run << "/x"
            << "";
        QTest::newRow("Qt's option without its value")
            << QStringList{"--bundle", "/x", "-platform"} << Action::Error << ""
            << "Missing value after '-platform'.";
        QTest::newRow("version") << QStringList{"--version"} << Action::Version << ""
                                 << "";
        QTest::newRow("-v") << QStringList{"-v"} << Action::Version << ""
                            << "";
        QTest::newRow("bundle without a path") << QStringList{"--bundle"} << Action::Error << ""
                                               << "Missing value after '--bundle'.";
        QTest::newRow("unknown option") << QStringList{"--frob"} << Action::Error << ""
                                        << "Unknown option 'frob'.";
        QTest::newRow("stray argument") << QStringList{"Updater.app"} << Action::Error << ""
                                        << "Unexpected argument 'Updater.app'.";
        QTest::newRow("capture without a file") << QStringList{"--capture="} << Action::Error << ""
                                                << "--capture takes a file.";
    }
    void parse() {
        QFETCH(QStringList, args);
        QFETCH(Action, action);
        QFETCH(QString, bundle);
        QFETCH(QString, error);
        const UpdaterOptions options = ParseUpdaterOptions(QStringList{"Updater"} + args);
        QCOMPARE(options.action, action);
        QCOMPARE(options.bundle, bundle);
        QCOMPARE(options.error, error);
    }

    // The program itself, with no display: options are read before Qt
    // connects to one, and a window needs -platform offscreen. The operator
    // plugin answers the boxes and closes the window.
    void program_data() {
        QTest::addColumn<QStringList>("args"); // %pair: the bundle the row makes
        QTest::addColumn<QString>("pair");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");     // the first line on stdout
        QTest::addColumn<QStringList>("err"); // lines that stderr must hold
        const QStringList offscreen{"-platform", "offscreen", "--bundle", "%pair"};
        const QString config = "operator: box [Error] Can't verify meta data, this updater is "
                               "damage!";
        const QString image = "operator: box [Error] Can't load firmare, this updater is damage!";
        QTest::newRow("help") << QStringList{"--help"} << "" << 0 << "Usage: Updater [options]"
                              << QStringList{};
        QTest::newRow("version") << QStringList{"--version"} << "" << 0
                                 << "Updater " UPDATER_VERSION << QStringList{};
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "" << 2 << ""
                                        << QStringList{"Updater: Unknown option 'bogus'.",
                                                       "Run Updater --help for the options."};
        QTest::newRow("unknown option after Qt's")
            << QStringList{"-style", "Fusion", "-reverse", "-platform", "xcb", "--frob"} << "" << 2
            << "" << QStringList{"Updater: Unknown option 'frob'."};
        QTest::newRow("bundle without a path")
            << QStringList{"--bundle"} << "" << 2 << ""
            << QStringList{"Updater: Missing value after '--bundle'."};
        QTest::newRow("stray argument") << QStringList{"Updater.app"} << "" << 2 << ""
                                        << QStringList{"Updater: Unexpected argument "
                                                       "'Updater.app'."};
        QTest::newRow("accepted, then closed")
            << offscreen << "accepted" << 0 << ""
            << QStringList{"operator: closes [Widget Updater V1.2]"};
        // The window works on without the capture it was asked for.
        QTest::newRow("capture that cannot be made")
            << offscreen + QStringList{"--capture", "/nonexistent/c.jsonl"} << "accepted" << 0 << ""
            << QStringList{"Updater: Can't keep the capture: /nonexistent/c.jsonl cannot be made: "
                           "No such file or directory",
                           "operator: closes [Widget Updater V1.2]"};
        QTest::newRow("empty bundle")
            << offscreen << "empty" << 1 << ""
            << QStringList{config, "This updater holds no update: Updater.xml and Updater.bin "
                                   "belong in %pair/Contents/Resources."};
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
        QTemporaryDir dir;
        const QString bundle = dir.filePath("Updater.app");
        const QString resources = bundle + "/Contents/Resources";
        QVERIFY(QDir().mkpath(resources));
        if (!pair.isEmpty() && pair != "empty") {
            const UpdaterConfig c = SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
            QByteArray xml = QByteArray::fromStdString(UpdaterConfigXml(c));
            if (pair == "no vid")
                xml.replace("<vid>0x1234</vid>", "");
            QFile file(resources + "/Updater.xml");
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size());
            file.close();
            const CBinBuffer image = SampleImage(c);
            QVERIFY(image.Save((resources + "/Updater.bin").toStdString()));
            if (pair == "short image")
                QVERIFY(QFile::resize(resources + "/Updater.bin", 0x3F));
        }
        args.replaceInStrings("%pair", bundle);
        err.replaceInStrings("%pair", bundle);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        QTemporaryDir runtime; // else Qt warns first on stderr
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_PLUGIN_PATH", OPERATOR_PLUGINS);
        env.insert("QT_QPA_GENERIC_PLUGINS", "operator");
        p.setProcessEnvironment(env);
        p.start(UPDATER_EXE, args);
        QVERIFY(p.waitForFinished(60000));
        const QString stderrText = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit, qPrintable(stderrText));
        QVERIFY2(p.exitCode() == status,
                 qPrintable(QString("status %1, stderr:\n%2").arg(p.exitCode()).arg(stderrText)));
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()).section('\n', 0, 0), out);
        const QStringList lines = stderrText.split('\n');
        for (const QString &line : err)
            QVERIFY2(lines.contains(line),
                     qPrintable("no line \"" + line + "\" in:\n" + stderrText));
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
