// SPDX-License-Identifier: MIT
#include "Fixtures.h"
#include "PairCases.h"
#include "Signing.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

// What one run of the tool left behind. Blank lines are dropped from both lists, so an index
// counts only lines with text.
struct Run {
    int status;
    QStringList out; // with stderr too, unless the channels are kept apart
    QStringList err;
};

// Runs the tool to its end and collects its output. A run that crashed gets status -1, which no
// test expects, so it cannot pass for one of the tool's own exit codes. With merged channels err
// stays empty, and out holds both streams.
Run Tool(const QStringList &args, QProcess::ProcessChannelMode mode = QProcess::MergedChannels) {
    QProcess p;
    p.setProcessChannelMode(mode);
    p.start(BUNDLE_TOOL, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
            QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts)};
}

// A file that cannot be opened reads as empty, so a comparison with expected content fails rather
// than the helper.
QByteArray Read(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Replaces what the file held. The QFile closes as it goes out of scope, so the bytes are on disk
// before the next Tool call starts a program that reads them.
void Write(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// While it lives, a program started gets a disk that is full after bytes
// in each file it writes: its writes past them fail (EFBIG) rather than
// the signal killing it.
class FileSizeLimit {
public:
    // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
    // process could not raise it again in the destructor. std::min keeps the soft limit from
    // passing the hard one, which setrlimit would refuse.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_limit);
        const rlimit limit = {std::min(bytes, m_limit.rlim_max), m_limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
        struct sigaction ignore = {};
        // An ignored signal stays ignored across exec, and resource limits are inherited too. The
        // child therefore gets EFBIG from its write and can report it, where the default action
        // would end it.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &m_action);
    }
    // Both settings belong to the whole process, so until this runs the test's own file writes are
    // limited as well. Keep the object's scope down to the Tool call it is meant for.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_limit);
        sigaction(SIGXFSZ, &m_action, nullptr);
    }
    // A copy would restore the saved settings a second time, perhaps after another limit had been
    // set.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_limit;
    struct sigaction m_action;
};

// Every line of a udev rules file is a comment, empty, or comma-separated
// KEY==/!=/+=/= "value" pairs; returns the rules.
QStringList RuleLines(const QStringList &lines) {
    // One pair, with an optional {name} behind the key, as in ATTRS{idVendor}==\"abcd\". The value
    // may hold anything but a quote. A value with a comma and a space in it would be split below
    // and its halves refused.
    static const QRegularExpression pair(
        "^[A-Z]+(\\{[A-Za-z0-9_]+\\})?(==|!=|\\+=|-=|:=|=)\"[^\"]*\"$");
    QStringList rules;
    for (const QString &line : lines) {
        if (line.startsWith('#') || line.trimmed().isEmpty())
            continue;
        rules << line;
        // The first part that is no pair ends the search, and the offending line comes back as the
        // only entry. That is a list of one, just like a file with a single rule, so the size
        // alone does not tell the two apart.
        for (const QString &p : line.split(", "))
            if (!pair.match(p).hasMatch())
                return {"not a rule: " + line};
    }
    return rules;
}

} // namespace

// Runs the built bundle tool as a separate program and compares its exit status and its words, so
// the command line is tested as a user meets it. Most slots prepare a temporary folder with a
// configuration from SampleConfig, sometimes with an image, and pass it to Tool. Status 0 stands
// for success, 1 for a refused pair or a failed file operation, and 2 for a wrong command line.
// Where it matters which stream a line goes to, the channels are kept apart.
class TestBundleTool : public QObject {
    Q_OBJECT
private slots:
    void sampleIsAccepted() {
        QTemporaryDir dir;
        QCOMPARE(Tool({"sample", dir.path()}).status, 0);
        const Run check = Tool({"check", dir.path()});
        QCOMPARE(check.status, 0);
        QCOMPARE(check.out.first(), QString("Sample bundle: a simulated device."));
        // contains() on a string list wants the whole line. The blocks are 16 bytes each: 49152 /
        // 16 = 3072 and 16384 / 16 = 1024. Section 2 begins where section 1 ends, at 0xc000 in the
        // image and 0xc000 above the first address on the device.
        QVERIFY(check.out.contains("section 1: image 0x0, 49152 bytes -> device 0x08000000, "
                                   "3072 blocks; version bytes (2): 01 03"));
        QVERIFY(check.out.contains("section 2: image 0xc000, 16384 bytes -> device 0x0800c000, "
                                   "1024 blocks; version bytes (1): 01"));
        QCOMPARE(check.out.last(), QString("accepted"));
    }

    void bundleFolderOrResources() {
        QTemporaryDir dir;
        // sample makes the folders it is given.
        QCOMPARE(Tool({"sample", dir.filePath("Updater.app/Contents/Resources"), "64"}).status, 0);
        // Given the bundle's top folder, check has to find the pair in Contents/Resources by
        // itself.
        QCOMPARE(Tool({"check", dir.filePath("Updater.app")}).status, 0);
    }

    void stampThenCheck() {
        QTemporaryDir dir;
        const UpdaterConfig c =
            SampleConfig({Section(0, 0x40, 0x8000), Section(0x40, 0x20, 0x9000)}, 0x60);
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(c)));
        Write(dir.filePath("raw.bin"), QByteArray(0x60, '\x11'));
        // The raw image has not been stamped, and there is no Updater.bin yet, so the first check
        // must refuse the folder.
        QCOMPARE(Tool({"check", dir.path()}).out.last(),
                 QString("refused: Can't load firmare, this updater is damage!"));
        QCOMPARE(Tool({"stamp", dir.filePath("Updater.xml"), dir.filePath("raw.bin"),
                       dir.filePath("Updater.bin")})
                     .status,
                 0);
        const QByteArray stamped = Read(dir.filePath("Updater.bin"));
        // Section 1 ends at 0x40 and its ids start 8 bytes before that, at 0x38. Each id is stored
        // with its high byte first, so 0x1234 and 0x5678 read as 12 34 56 78.
        QCOMPARE(stamped.mid(0x38, 4),
                 QByteArray("\x12\x34\x56\x78", 4)); // vid and pid of section 1
        QCOMPARE(Tool({"check", dir.path()}).status, 0);

        Write(dir.filePath("short.bin"), QByteArray(0x5F, '\x11'));
        // 0x5F is 95 bytes, one less than the 0x60 = 96 configured. The size has to be checked
        // before the output is opened, since a refusal must leave no out.bin.
        const Run wrongSize = Tool({"stamp", dir.filePath("Updater.xml"), dir.filePath("short.bin"),
                                    dir.filePath("out.bin")});
        QCOMPARE(wrongSize.status, 1);
        QVERIFY(wrongSize.out.last().endsWith("95 bytes, the configuration asks for 96"));
        QVERIFY(!QFile::exists(dir.filePath("out.bin")));
    }

    // The window's refusal, line for line, then check's verdict.
    void damage_data() { pair_cases::AddRows(); }
    void damage() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        details = pair_cases::MakeFolder(dir.path(), damage, details);
        // libxml2's own complaints about a garbage file go to standard error.
        const Run check = Tool({"check", dir.path()}, QProcess::SeparateChannels);
        QCOMPARE(check.status, 1);
        // The lists are compared whole, so a line too many, a missing one or another order fails
        // as well.
        QCOMPARE(check.out, details + QStringList{"refused: " + message});
    }

    // Without trusted keys a pair is accepted as ever; check still says what
    // each file's signature is.
    void signaturesWithoutKeys_data() {
        QTest::addColumn<QString>("signing");    // a key, "garbage", or empty for none
        QTest::addColumn<QStringList>("report"); // "%dir": the folder; "%key": the key's id
        // arg() fills both %1 at once and leaves %dir alone, since it takes only a % followed by a
        // number for a place marker.
        const QString none = "%dir/Updater.%1: no signature (no Updater.%1.minisig beside it)";
        QTest::newRow("unsigned") << "" << QStringList{none.arg("xml"), none.arg("bin")};
        // Its comment with the escape character made a space.
        const QString comment = "  trusted comment, not verified: Widget 1.2 [2J";
        QTest::newRow("signed")
            << "trusted"
            << QStringList{"%dir/Updater.xml: not signed by a trusted key: %key", comment,
                           "%dir/Updater.bin: not signed by a trusted key: %key", comment};
        // Only the configuration gets the unreadable signature file. The image has none, so one
        // run gives two different reports.
        QTest::newRow("garbage for a signature")
            << "garbage"
            << QStringList{"%dir/Updater.xml: the signature file cannot be read: not a minisign "
                           "signature",
                           none.arg("bin")};
    }
    void signaturesWithoutKeys() {
        QFETCH(QString, signing);
        QFETCH(QStringList, report);
        QTemporaryDir dir;
        QCOMPARE(Tool({"sample", dir.path(), "64"}).status, 0);
        if (signing == "garbage")
            Write(dir.filePath("Updater.xml.minisig"), "not a signature\n");
        else if (!signing.isEmpty())
            QVERIFY(signing::Sign(dir.path(), signing, {"Updater.xml", "Updater.bin"},
                                  {"-t", "Widget 1.2\x1b[2J"}));
        report.replaceInStrings("%dir", dir.path());
        // Only rows whose report names a key ask for its id. The word garbage is not a key, and
        // the unsigned row has an empty one.
        if (!report.filter("%key").isEmpty())
            report.replaceInStrings("%key", signing::KeyId(signing));
        const Run check = Tool({"check", dir.path()});
        // Neither a signature by a key that is not trusted nor an unreadable one turns the pair
        // down here.
        QCOMPARE(check.status, 0);
        // Behind the sample's startup message.
        QCOMPARE(check.out.mid(1, report.size()), report);
        QCOMPARE(check.out.last(), QString("accepted"));
    }

    void udevRule() {
        QTemporaryDir dir;
        UpdaterConfig c = SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
        // The rule must show these as abcd and 0042, in lower case and padded to four digits. udev
        // compares them as text with the attributes the kernel gives in that form.
        c.m_iVid = 0xABCD;
        c.m_iPid = 0x0042;
        // The name ends up in a comment of the rules file. If its newline got through, the rest
        // would stand on a line of its own and be read by udev as a rule that runs a program. The
        // expected output has a space there instead, which keeps the whole name behind the #.
        c.m_strDeviceName = "Widget\nRUN+=\"/bin/sh\"";
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(c)));
        const Run rule = Tool({"udev-rule", dir.path()});
        QCOMPARE(rule.status, 0);
        QCOMPARE(
            rule.out,
            (QStringList{"# /etc/udev/rules.d/70-updater-abcd-0042.rules",
                         "# Lets the logged-in user update Widget RUN+=\"/bin/sh\" with Updater.",
                         "# Install: copy this file there, then run",
                         "#   udevadm control --reload && udevadm trigger",
                         "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"abcd\", "
                         "ATTRS{idProduct}==\"0042\", TAG+=\"uaccess\""}));
        // A packaged rule names the file it is installed as.
        const Run installed = Tool(
            {"udev-rule", "--installed-as", "/usr/lib/udev/rules.d/70-updater.rules", dir.path()});
        QCOMPARE(installed.status, 0);
        QCOMPARE(installed.out.mid(0, 2),
                 (QStringList{"# /usr/lib/udev/rules.d/70-updater.rules",
                              "# Lets the logged-in user update Widget RUN+=\"/bin/sh\" with "
                              "Updater."}));
        // The two lines on how to install the file are gone here. So the rule follows 2 comment
        // lines, where the plain output has 4, and must otherwise be the same.
        QCOMPARE(installed.out.mid(2), rule.out.mid(4));
    }

    // A service's user is never at the seat: the group it runs in gets the node.
    void udevRuleGrantsAGroup() {
        QTemporaryDir dir;
        UpdaterConfig c = SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
        c.m_iVid = 0xABCD;
        c.m_iPid = 0x0042;
        c.m_strDeviceName = "Widget";
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(c)));
        // Whether or not this machine has the group, which only standard error says.
        const Run rule =
            Tool({"udev-rule", "--group", "updater", dir.path()}, QProcess::SeparateChannels);
        QCOMPARE(rule.status, 0);
        QCOMPARE(rule.out.value(1),
                 QString("# Lets the logged-in user and the group updater update Widget with "
                         "Updater."));
        // uaccess covers only the user logged in at the seat. GROUP hands the node to the group,
        // and MODE 0660 lets its members both read and write.
        QCOMPARE(rule.out.mid(4),
                 QStringList{"SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"abcd\", "
                             "ATTRS{idProduct}==\"0042\", TAG+=\"uaccess\", GROUP=\"updater\", "
                             "MODE=\"0660\""});
        const Run installed = Tool({"udev-rule", "--group", "updater", "--installed-as",
                                    "/usr/lib/udev/rules.d/70-updater.rules", dir.path()},
                                   QProcess::SeparateChannels);
        QCOMPARE(installed.status, 0);
        // The first line names the file and so differs. After it come the same line about who may
        // update and the same rule, without the install instructions between them.
        QCOMPARE(installed.out.mid(1), rule.out.mid(1, 1) + rule.out.mid(4));
    }

    // A value goes into the rule as it stands: GROUP="..." or the comment
    // that names the file. Anything that could end either is refused.
    void udevRuleOptionValues_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown"); // as the usage error shows the value
        // The last column stays empty, because an accepted value causes no usage error that could
        // show it.
        const auto accepted = [](const char *row, const char *option, const QString &value) {
            QTest::newRow(row) << QString(option) << value << true << QString();
        };
        // Without a fourth argument the error is expected to show the value just as typed. Only
        // values with control characters need their escaped form spelled out.
        const auto refused = [](const char *row, const char *option, const QString &value,
                                const QString &shown = QString()) {
            QTest::newRow(row) << QString(option) << value << false
                               << (shown.isNull() ? value : shown);
        };
        accepted("group", "--group", "updater");
        // The longest name allowed: one first letter and 31 more characters. The row with 32 more
        // makes 33 and is refused.
        accepted("group of 32", "--group", 'u' + QString(31, 'x'));
        accepted("group with a dot, a dash and a digit", "--group", "line.1-a_b");
        // A regular expression's $ matches before a final newline.
        refused("group with a newline at the end", "--group", "updater\n", "updater\\n");
        refused("group with a newline inside", "--group", "updater\nSUBSYSTEM",
                "updater\\nSUBSYSTEM");
        // Put into the rule unchanged, this quote would close the GROUP value and the rest would
        // become a RUN key of its own.
        refused("group with a quote", "--group", "a\", RUN+=\"x");
        refused("group with a space", "--group", "line one");
        refused("group with a comma", "--group", "a,b");
        // udev takes \" inside a value for a quote.
        refused("group with a backslash", "--group", "a\\");
        // $ and % start udev's substitutions.
        refused("group with a dollar", "--group", "updater$");
        refused("empty group", "--group", "");
        // udev takes digits for a gid.
        refused("group that is a number", "--group", "1000");
        // A name has to begin with a letter or an underscore, so a leading dash is refused, even
        // though a dash is allowed further on.
        refused("group that is an option", "--group", "-x");
        refused("group of 33", "--group", 'u' + QString(32, 'x'));

        const QString rules = "/etc/udev/rules.d/70-updater.rules";
        accepted("file", "--installed-as", rules);
        accepted("file with a plus and an underscore", "--installed-as",
                 "/usr/lib/udev/rules.d/70-up_dater+1.rules");
        refused("file with a newline at the end", "--installed-as", rules + '\n', rules + "\\n");
        refused("file with a rule after a newline", "--installed-as",
                "x\nSUBSYSTEM==\"hidraw\", MODE=\"0666\"",
                "x\\nSUBSYSTEM==\"hidraw\", MODE=\"0666\"");
        // This value starts with a slash and ends in .rules, so nothing but the characters inside
        // it can get it refused.
        refused("file with a newline inside", "--installed-as",
                "/etc/udev/rules.d/70\nRUN+=\"x\".rules",
                "/etc/udev/rules.d/70\\nRUN+=\"x\".rules");
        refused("file with a quote", "--installed-as", "/etc/udev/rules.d/70\".rules");
        refused("file with a space", "--installed-as", "/etc/udev/rules.d/70 updater.rules");
        refused("file with a comma", "--installed-as", "/etc/udev/rules.d/70,updater.rules");
        refused("file with a backslash", "--installed-as", "/etc/udev/rules.d/70\\.rules");
        // The usage error shows the escape character, never sends it.
        refused("file with a control character", "--installed-as",
                "/etc/udev/rules.d/\x1b[2J.rules", "/etc/udev/rules.d/\\x1b[2J.rules");
        refused("empty file", "--installed-as", "");
        refused("relative file", "--installed-as", "70-updater.rules");
        // udev reads no other file.
        refused("file that udev does not read", "--installed-as", "/etc/udev/rules.d/70-updater");
        // 1 + 4088 + 6 = 4095 characters, the longest path that is still under 4096. The next row
        // has one more.
        accepted("file of 4095", "--installed-as", '/' + QString(4088, 'a') + ".rules");
        refused("file of 4096", "--installed-as", '/' + QString(4089, 'a') + ".rules");
    }
    void udevRuleOptionValues() {
        QFETCH(QString, option);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(
                                               SampleConfig({Section(0, 0x40, 0x8000)}, 0x40))));
        // Option and value are joined by = into one argument. That way an empty value or one like
        // -x arrives as the option's value and is not read as something else on the command line.
        const Run run =
            Tool({"udev-rule", option + '=' + value, dir.path()}, QProcess::SeparateChannels);
        if (!accepted) {
            QCOMPARE(run.status, 2);
            // Nothing may reach standard output on a refusal: output sent to a rules file would
            // otherwise leave part of a rule in it.
            QCOMPARE(run.out, QStringList{});
            const QString form =
                option == "--group"
                    ? "not a group name: a letter or _, then at most 31 letters, digits, ., _ or -"
                    : "not a rules file: an absolute path ending in .rules, under 4096 "
                      "characters: letters, digits, ., _, +, - and /";
            QCOMPARE(run.err,
                     (QStringList{"updater-bundle: " + option + " '" + shown + "': " + form,
                                  "Try 'updater-bundle --help'."}));
            return;
        }
        QCOMPARE(run.status, 0);
        // Comment lines drop out here. A value that broke out of its comment would show up as a
        // second rule or as a line that is not a rule.
        const QStringList rules = RuleLines(run.out);
        QCOMPARE(rules.size(), 1);
        // The group is seen in the rule itself, the file name only in the comment at the top, so
        // each option is looked up in its own place.
        if (option == "--group")
            QVERIFY2(rules.first().endsWith(", GROUP=\"" + value + "\", MODE=\"0660\""),
                     qPrintable(rules.first()));
        else
            QCOMPARE(run.out.first(), "# " + value);
    }

    // The rule may be installed before the group is made: said, and written.
    void udevRuleOfAGroupNotMadeYet_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QStringList>("err");
        QTest::newRow("a group of this machine") << "root" << QStringList{};
        QTest::newRow("a group not made yet")
            << "updater-test-never-made"
            << QStringList{"warning: no group 'updater-test-never-made' on this machine: udev "
                           "leaves the device's group as it is until the group exists and the "
                           "rules are reloaded"};
    }
    void udevRuleOfAGroupNotMadeYet() {
        QFETCH(QString, group);
        QFETCH(QStringList, err);
        // Checks the machine before the tool: a row without a warning needs a group that exists,
        // and a row with one needs a group that does not. If this fails, the machine does not fit
        // the row.
        QCOMPARE(getgrnam(qPrintable(group)) != nullptr, err.isEmpty());
        QTemporaryDir dir;
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(
                                               SampleConfig({Section(0, 0x40, 0x8000)}, 0x40))));
        const Run run =
            Tool({"udev-rule", "--group", group, dir.path()}, QProcess::SeparateChannels);
        QCOMPARE(run.status, 0);
        // A missing group is only a warning. The status stays 0 and the rule is written in full,
        // just as for a group that exists.
        QCOMPARE(run.err, err);
        QCOMPARE(RuleLines(run.out),
                 QStringList{"SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"1234\", "
                             "ATTRS{idProduct}==\"5678\", TAG+=\"uaccess\", GROUP=\"" +
                             group + "\", MODE=\"0660\""});
    }

    // sample writes a new pair: a file of one already there is kept as it is,
    // and no new file goes beside it.
    void sampleReplacesNothing_data() {
        QTest::addColumn<QStringList>("there"); // of Updater.xml and Updater.bin
        QTest::newRow("a pair") << QStringList{"Updater.xml", "Updater.bin"};
        QTest::newRow("a configuration") << QStringList{"Updater.xml"};
        QTest::newRow("an image") << QStringList{"Updater.bin"};
        // Its target must not be made through it.
        QTest::newRow("a link to nothing") << QStringList{"Updater.bin -> none"};
    }
    void sampleReplacesNothing() {
        QFETCH(QStringList, there);
        QTemporaryDir dir;
        QStringList err;
        // The configuration comes first and the image second, and the errors are expected in that
        // order. When both are there, both are named in a single run.
        for (const QString &name : {QString("Updater.xml"), QString("Updater.bin")}) {
            const QString path = dir.filePath(name);
            if (there.contains(name)) {
                // The text is neither a configuration nor an image, so any rewriting by the tool
                // would show in the comparison below.
                Write(path, "kept " + name.toUtf8());
                err << path + ": exists; sample replaces no file";
            } else if (there.contains(name + " -> none")) {
                QVERIFY(QFile::link(dir.filePath("none"), path));
                err << path + ": exists; sample replaces no file";
            }
        }
        const Run run = Tool({"sample", dir.path(), "64"}, QProcess::SeparateChannels);
        QCOMPARE(run.status, 1);
        QCOMPARE(run.out, QStringList{});
        QCOMPARE(run.err, err);
        // Looks at each name again after the run: a file keeps its bytes, a link its target, and a
        // name that was free must still be free, even though the other one caused the refusal.
        for (const QString &name : {QString("Updater.xml"), QString("Updater.bin")}) {
            if (there.contains(name))
                QCOMPARE(Read(dir.filePath(name)), "kept " + name.toUtf8());
            else if (there.contains(name + " -> none"))
                QCOMPARE(QFileInfo(dir.filePath(name)).symLinkTarget(), dir.filePath("none"));
            else
                QVERIFY2(!QFileInfo::exists(dir.filePath(name)), qPrintable(name));
        }
        // Nothing may have been written through the link either.
        QVERIFY(!QFileInfo::exists(dir.filePath("none")));
    }

    void writeFailureIsAnError_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("full");   // the file that cannot be written
        QTest::addColumn<QString>("reason"); // the system's
        // The two commands fail in different ways, hence the different reasons: /dev/full answers
        // with ENOSPC, and a file size limit with EFBIG.
        QTest::newRow("stamp") << "stamp"
                               << "out.bin"
                               << "No space left on device";
        // sample writes no file that is there, such as a link to /dev/full.
        QTest::newRow("sample configuration") << "sample"
                                              << "Updater.xml"
                                              << "File too large";
        QTest::newRow("sample image") << "sample"
                                      << "Updater.bin"
                                      << "File too large";
    }
    void writeFailureIsAnError() {
        QFETCH(QString, command);
        QFETCH(QString, full);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const UpdaterConfig c = SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(c)));
        Write(dir.filePath("raw.bin"), QByteArray(0x40, '\x11'));
        // This folder does not exist yet. sample has to make it, so anything found in it
        // afterwards was left by the failed run.
        const QString pair = dir.filePath("pair");
        Run run;
        if (command == "stamp") {
            // Small writes are buffered: the failure shows only at flush and close.
            QVERIFY(QFile::link("/dev/full", dir.filePath(full)));
            run = Tool({"stamp", dir.filePath("Updater.xml"), dir.filePath("raw.bin"),
                        dir.filePath(full)});
        } else {
            // The configuration is about 500 bytes, the image 4096.
            const FileSizeLimit limit(full == "Updater.xml" ? 0 : 2048);
            run = Tool({"sample", pair, "4096"});
        }
        QCOMPARE(run.status, 1);
        const QString path = command == "stamp" ? dir.filePath(full) : pair + '/' + full;
        QCOMPARE(run.out.last(), path + ": cannot be written: " + reason);
        // Both files or neither.
        if (command == "sample")
            QCOMPARE(QDir(pair).entryList(QDir::Files | QDir::System), QStringList{});
    }

    void versionBytesOfCheck_data() {
        QTest::addColumn<int>("verAddr");
        QTest::addColumn<int>("verLen");
        QTest::addColumn<int>("secondVerLen");
        QTest::addColumn<QStringList>("sections"); // the tail of each section's line
        QTest::addColumn<QString>("installs");
        // 28 values with spaces between them. The next line joins 29 with dots behind a v and cuts
        // off the last dot, as the version is written in the installs line.
        const QString ff28 = QString("FF ").repeated(28).trimmed();
        const QString vff29 = 'v' + QString("FF.").repeated(29).chopped(1);
        // Two bytes of section 1 and one of section 2 are joined in the order of the sections,
        // which gives the three parts of vFF.FF.FF.
        QTest::newRow("as configured")
            << 0x7c << 2 << 1 << QStringList{"version bytes (2): FF FF", "version bytes (1): FF"}
            << "vFF.FF.FF";
        // Once bounded by nothing: ran for ever.
        QTest::newRow("more than a reply carries")
            << 0x20 << 2000000000 << 1
            << QStringList{"version bytes (2000000000, 29 shown: a reply carries 29): " + ff28 +
                               " FF",
                           "version bytes (1, 0 shown: a reply carries 29): "}
            << vff29;
        // A reply carries 29 version bytes for the sections together. The first section takes 28,
        // so only 1 of the 3 bytes asked for by the second is shown. In the row above the first
        // section uses all 29 and leaves none.
        QTest::newRow("the reply's room is shared")
            << 0x20 << 28 << 3
            << QStringList{"version bytes (28): " + ff28,
                           "version bytes (3, 1 shown: a reply carries 29): FF"}
            << vff29;
        // Once verAddr + i overflowed.
        QTest::newRow("at the end of the offsets")
            << 0x7fffffff << 3 << 1
            << QStringList{"version bytes (3): -- -- --", "version bytes (1): FF"}
            << "unknown (a section's version bytes lie outside the image)";
        // A negative length counts as no bytes: it shows none and takes nothing from the other
        // section's room, so the version is the single byte of section 2.
        QTest::newRow("negative length")
            << 0x7c << -4 << 1 << QStringList{"version bytes (-4): ", "version bytes (1): FF"}
            << "vFF";
    }
    void versionBytesOfCheck() {
        QFETCH(int, verAddr);
        QFETCH(int, verLen);
        QFETCH(int, secondVerLen);
        QFETCH(QStringList, sections);
        QFETCH(QString, installs);
        QTemporaryDir dir;
        UpdaterConfig c = SampleConfig(
            {Section(0, 0x80, 0x8000), Section(0x80, 0x40, 0x9000, secondVerLen)}, 0xc0);
        // Set by hand after SampleConfig has built the sections, because the rows need offsets and
        // lengths that no sensible configuration would have.
        c.m_vecSections[0].verAddr = verAddr;
        c.m_vecSections[0].verLen = verLen;
        // Version bytes all 0xFF; only the ids and checksums are stamped.
        CBinBuffer image(c.m_iBinSize);
        // The buffer starts out as zeros. It has to be filled before StampImage, since filling it
        // later would wipe out the ids and checksums that check asks for.
        memset(image.m_pBuffer, 0xFF, size_t(image.m_iBufferSize));
        QVERIFY(StampImage(c, image));
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(c)));
        Write(dir.filePath("Updater.bin"),
              QByteArray(reinterpret_cast<const char *>(image.m_pBuffer), image.m_iBufferSize));
        const Run check = Tool({"check", dir.path()});
        QCOMPARE(check.status, 0);
        QStringList got;
        // Keeps just the tail of each section line. The addresses and block counts before it are
        // the business of sampleIsAccepted.
        for (const QString &line : check.out)
            if (line.startsWith("section "))
                got << line.mid(line.indexOf("version bytes"));
        QCOMPARE(got, sections);
        QVERIFY2(check.out.contains("installs: " + installs), qPrintable(check.out.join('\n')));
    }

    void udevRuleOnStdoutIsRulesOnly() {
        // The sample's configuration has a startup message, which the loader logs.
        QTemporaryDir dir;
        QCOMPARE(Tool({"sample", dir.path()}).status, 0);
        const Run rule = Tool({"udev-rule", dir.path()}, QProcess::SeparateChannels);
        QCOMPARE(rule.status, 0);
        // The message goes to standard error, so output sent straight into a rules file holds
        // nothing that udev could not read.
        QCOMPARE(rule.err, QStringList{"Sample bundle: a simulated device."});
        const QStringList rules = RuleLines(rule.out);
        QCOMPARE(rules.size(), 1);
        // RuleLines gives one entry for a line it rejects as well, so the count above needs this
        // second look.
        QVERIFY2(!rules.first().startsWith("not a rule"), qPrintable(rules.first()));
    }

    // What a build with -DUPDATER_RESOURCES=DIR runs before it installs the pair.
    void resourcesCheckOfTheBuild_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("lines"); // in the refusal; none: accepted
        QTest::newRow("accepted") << "" << QStringList{};
        QTest::newRow("configuration without vid")
            << "no vid"
            << QStringList{"holds no pair the updater accepts", "Error : Can't read vid",
                           "refused: Can't verify meta data, this updater is damage!"};
        QTest::newRow("image one byte short")
            << "short bin"
            << QStringList{"Updater.bin: 49151 bytes, the configuration asks for 49152 (0xc000)",
                           "refused: Can't load firmare, this updater is damage!"};
    }
    void resourcesCheckOfTheBuild() {
        QFETCH(QString, damage);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QCOMPARE(Tool({"sample", dir.path(), "49152"}).status, 0);
        if (damage == "no vid") {
            QByteArray xml = Read(dir.filePath("Updater.xml"));
            // The tag must match the written XML to the letter. If it did not, the file would stay
            // valid, the build check would accept it and the row would fail.
            Write(dir.filePath("Updater.xml"), xml.replace("<vid>0x1234</vid>", ""));
        }
        if (damage == "short bin")
            Write(dir.filePath("Updater.bin"), Read(dir.filePath("Updater.bin")).chopped(1));
        QProcess cmake;
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        // CMake reads the -D definitions only if they stand before -P. The quoted pieces join at
        // compile time, as BUNDLE_TOOL is a string literal.
        cmake.start(CMAKE_EXE, {"-DTOOL=" BUNDLE_TOOL, "-DRESOURCES=" + dir.path(),
                                "-DSTAMP=" + dir.filePath("stamp"), "-P", CHECK_RESOURCES});
        QVERIFY(cmake.waitForFinished(60000));
        // CMake wraps its messages: compare with the line breaks taken out.
        const QString out = QString::fromUtf8(cmake.readAll()).simplified();
        QCOMPARE(cmake.exitCode() == 0, lines.isEmpty());
        // The stamp file may appear only after a pair was accepted. A stamp left by a refusal
        // would pass for a check that succeeded.
        QCOMPARE(QFile::exists(dir.filePath("stamp")), lines.isEmpty());
        for (const QString &line : lines)
            QVERIFY2(out.contains(line), qPrintable(out));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("args"); // %tmp: a folder with "file" and Updater.xml
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // the first line on stdout, or none
        QTest::addColumn<QString>("err"); // the first line on stderr, or none
        const QString usage = "Usage: updater-bundle [options] COMMAND [ARG...]";
        QTest::newRow("no command")
            << QStringList{} << 2 << ""
            << "updater-bundle: no command given: check, stamp, udev-rule or sample";
        QTest::newRow("help") << QStringList{"--help"} << 0 << usage << "";
        QTest::newRow("help command") << QStringList{"help"} << 0 << usage << "";
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << "updater-bundle " UPDATER_VERSION << "";
        QTest::newRow("-V") << QStringList{"-V"} << 0 << "updater-bundle " UPDATER_VERSION << "";
        // Even with -v standard output stays empty and the message goes to standard error. raw is
        // 0x40 bytes long, hence the 64.
        QTest::newRow("-v names what stamp wrote")
            << QStringList{"-v", "stamp", "%tmp/Updater.xml", "%tmp/raw", "%tmp/out.bin"} << 0 << ""
            << "wrote %tmp/out.bin (64 bytes)";
        const QString commands = "the commands are check, stamp, udev-rule and sample";
        QTest::newRow("unknown command") << QStringList{"chek"} << 2 << ""
                                         << "updater-bundle: unknown command 'chek': " + commands;
        QTest::newRow("unknown command with a control character")
            << QStringList{"frob\x1b[2J"} << 2 << ""
            << "updater-bundle: unknown command 'frob\\x1b[2J': " + commands;
        // Options as typed: Qt's own message drops the dashes.
        QTest::newRow("unknown option") << QStringList{"--frob"} << 2 << ""
                                        << "updater-bundle: unknown option '--frob'";
        QTest::newRow("unknown option with a value")
            << QStringList{"--frob=1", "check", "%tmp"} << 2 << ""
            << "updater-bundle: unknown option '--frob'";
        QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << ""
                                              << "updater-bundle: unknown option '-x'";
        // Short options can be typed together. v is known and x is not, so the message names the x
        // and also quotes the argument it came from.
        QTest::newRow("unknown short option among known ones")
            << QStringList{"-vx", "check", "%tmp"} << 2 << ""
            << "updater-bundle: unknown option '-x' in '-vx'";
        QTest::newRow("option without its value")
            << QStringList{"udev-rule", "%tmp", "--installed-as"} << 2 << ""
            << "updater-bundle: option '--installed-as' needs a value";
        // The name goes between quotes in the rule, and udev takes digits for a gid
        // (udevRuleOptionValues has the rest).
        const QString groupForm =
            "not a group name: a letter or _, then at most 31 letters, digits, ., _ or -";
        QTest::newRow("group with a quote")
            << QStringList{"udev-rule", "%tmp", "--group", "a\", RUN+=\"x"} << 2 << ""
            << "updater-bundle: --group 'a\", RUN+=\"x': " + groupForm;
        QTest::newRow("group that is a number")
            << QStringList{"udev-rule", "%tmp", "--group", "1000"} << 2 << ""
            << "updater-bundle: --group '1000': " + groupForm;
        // Written with = so that the empty value belongs to the option. It must be refused as a
        // group name and not be taken for an option left out.
        QTest::newRow("empty group") << QStringList{"udev-rule", "%tmp", "--group="} << 2 << ""
                                     << "updater-bundle: --group '': " + groupForm;
        QTest::newRow("missing argument")
            << QStringList{"check"} << 2 << ""
            << "updater-bundle: check: wrong number of arguments, expected: check DIR";
        QTest::newRow("udev-rule without its argument")
            << QStringList{"udev-rule", "--group", "updater"} << 2 << ""
            << "updater-bundle: udev-rule: wrong number of arguments, expected: udev-rule "
               "[--group GROUP] [--installed-as FILE] XML|DIR";
        QTest::newRow("stamp with an argument too many")
            << QStringList{"stamp", "%tmp/Updater.xml", "%tmp/raw", "%tmp/out.bin", "%tmp/more"}
            << 2 << ""
            << "updater-bundle: stamp: wrong number of arguments, expected: stamp XML RAW OUT";
        // Digits followed by a letter are refused as a whole, not read as 12.
        QTest::newRow("not a size") << QStringList{"sample", "%tmp", "12x"} << 2 << ""
                                    << "updater-bundle: not a size: 12x";
        // A path of the wrong kind counts as a usage error with status 2, because check can tell
        // before it looks at any content.
        QTest::newRow("check of a file") << QStringList{"check", "%tmp/file"} << 2 << ""
                                         << "updater-bundle: %tmp/file: a file, not a folder: "
                                            "check takes a bundle (Updater.app) or the folder "
                                            "that holds Updater.xml and Updater.bin";
        QTest::newRow("check of nothing")
            << QStringList{"check", "%tmp/none"} << 2 << ""
            << "updater-bundle: %tmp/none: no such file or folder: check takes a bundle "
               "(Updater.app) or the folder that holds Updater.xml and Updater.bin";
        // Here the command line is in order and the system refuses the folder, so the status is 1
        // and the line starts with the path instead of the program's name.
        QTest::newRow("sample under a file") << QStringList{"sample", "%tmp/file/sub"} << 1 << ""
                                             << "%tmp/file/sub: cannot be made: Not a directory";
        QTest::newRow("stamp of a missing image")
            << QStringList{"stamp", "%tmp/Updater.xml", "%tmp/none.bin", "%tmp/out.bin"} << 1 << ""
            << "%tmp/none.bin: No such file or directory";
        QTest::newRow("udev-rule of a missing configuration")
            << QStringList{"udev-rule", "%tmp/none.xml"} << 1 << ""
            << "%tmp/none.xml: No such file or directory";
    }
    void commandLine() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir dir;
        Write(dir.filePath("file"), "not xml");
        // As long as the image in the configuration below, so that the stamp row succeeds.
        Write(dir.filePath("raw"), QByteArray(0x40, '\0'));
        const UpdaterConfig c = SampleConfig({Section(0, 0x40, 0x8000)}, 0x40);
        Write(dir.filePath("Updater.xml"), QByteArray::fromStdString(UpdaterConfigXml(c)));
        args.replaceInStrings("%tmp", dir.path());
        // The texts expected on standard output hold no %tmp, so only the arguments and the error
        // text need the real folder.
        err.replace("%tmp", dir.path());
        const Run run = Tool(args, QProcess::SeparateChannels);
        QCOMPARE(run.status, status);
        // value(0) gives an empty string when the list is empty, so an empty column means that the
        // stream had no line at all. Only the first line is compared, as the help goes on for
        // longer.
        QCOMPARE(run.out.value(0), out);
        QCOMPARE(run.err.value(0), err);
        // The usage-error form every program shares.
        if (err.startsWith("updater-bundle: "))
            QCOMPARE(run.err.value(1), QString("Try 'updater-bundle --help'."));
    }
};

// No application object is made. QProcess manages without an event loop here, because Tool and the
// CMake test block in waitForFinished.
QTEST_APPLESS_MAIN(TestBundleTool)
#include "tst_bundletool.moc"
