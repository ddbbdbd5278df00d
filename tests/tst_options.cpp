// SPDX-License-Identifier: MIT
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

    // The program itself: options are read before Qt connects to a display,
    // so none is needed to print help, the version or a usage error.
    void program_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // the first line on stdout
        QTest::addColumn<QString>("err"); // the first line on stderr
        QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: Updater [options]"
                              << "";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "Updater " UPDATER_VERSION
                                 << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                        << "Updater: Unknown option 'bogus'.";
        QTest::newRow("unknown option after Qt's")
            << QStringList{"-style", "Fusion", "-reverse", "-platform", "xcb", "--frob"} << 2 << ""
            << "Updater: Unknown option 'frob'.";
        QTest::newRow("bundle without a path") << QStringList{"--bundle"} << 2 << ""
                                               << "Updater: Missing value after '--bundle'.";
        QTest::newRow("stray argument") << QStringList{"Updater.app"} << 2 << ""
                                        << "Updater: Unexpected argument 'Updater.app'.";
    }
    void program() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(name);
        QTemporaryDir runtime; // else Qt warns first on stderr
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        p.setProcessEnvironment(env);
        p.start(UPDATER_EXE, args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardOutput()).section('\n', 0, 0), out);
        QCOMPARE(QString::fromLocal8Bit(p.readAllStandardError()).section('\n', 0, 0), err);
    }

    void bundleReachesTheWindow() {
        // An empty bundle's refusal names the folder --bundle led to; the
        // lines reach stderr before the box waits for an answer.
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("Updater.app/Contents/Resources")));
        QProcess p;
        p.setReadChannel(QProcess::StandardError);
        p.start(UPDATER_EXE, {"-platform", "offscreen", "--bundle", dir.filePath("Updater.app")});
        const QString expected = "This updater holds no update: Updater.xml and Updater.bin "
                                 "belong in " +
                                 dir.filePath("Updater.app/Contents/Resources") + ".";
        QStringList lines; // Qt may warn on stderr too
        QByteArray err;
        while (!lines.contains(expected) && p.waitForReadyRead(30000)) {
            err += p.readAllStandardError();
            lines = QString::fromLocal8Bit(err).split('\n');
        }
        p.kill();
        p.waitForFinished();
        QVERIFY2(lines.contains(expected), err.constData());
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
