// SPDX-License-Identifier: MIT
#include "PairCases.h"
#include "pair/Pair.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList Lines(const std::vector<std::string> &lines) {
    QStringList out;
    for (const std::string &line : lines)
        out << QString::fromStdString(line);
    return out;
}

} // namespace

class TestPair : public QObject {
    Q_OBJECT
private slots:
    void refused_data() { pair_cases::AddRows(); }
    void refused() {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        details = pair_cases::MakeFolder(dir.path(), damage, details);
        UpdatePair pair;
        PairRefusal refusal;
        QStringList logged;
        QVERIFY(!LoadPair(dir.path().toStdString(), pair, refusal,
                          [&logged](const char *line) { logged << line; }));
        QCOMPARE(QString::fromStdString(refusal.message), message);
        QCOMPARE(Lines(refusal.details), details);
        QCOMPARE(QString::fromStdString(refusal.hint), damage == "empty" ? details[0] : QString());
        // The checks' lines came as they were made, and close the details.
        QCOMPARE(details.mid(details.size() - logged.size()), logged);
    }

    void accepted() {
        QTemporaryDir dir;
        const UpdaterConfig c = pair_cases::Config();
        pair_cases::Write(dir.filePath("Updater.xml"),
                          QByteArray::fromStdString(UpdaterConfigXml(c)));
        const CBinBuffer image = SampleImage(c);
        QVERIFY(image.Save(dir.filePath("Updater.bin").toStdString()));
        // A relative path with a trailing slash names the same folder.
        const QString relative = QDir::current().relativeFilePath(dir.path()) + "/";
        UpdatePair pair;
        PairRefusal refusal;
        QVERIFY(LoadPair(relative.toStdString(), pair, refusal));
        QCOMPARE(QString::fromStdString(pair.resources), QDir::cleanPath(dir.path()));
        QCOMPARE(pair.config.m_iVid, 0x1234);
        QCOMPARE(pair.config.m_vecSections.size(), size_t(2));
        QVERIFY(pair.image == image);
        QVERIFY(pair.lines.empty());
    }
};

QTEST_APPLESS_MAIN(TestPair)
#include "tst_pair.moc"
