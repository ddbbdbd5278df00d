// SPDX-License-Identifier: MIT
// Signed pairs, signed by minisign itself, in a build that trusts two keys
// (tests/keys: trusted, other-trusted; untrusted is not): minisign's files as
// the readers take them, the keys a configure compiles in, and one table of
// pairs through the loader, the window, updater-cli and updater-bundle check.
#include "BoxAnswerer.h"
#include "CliDriver.h"
#include "PairCases.h"
#include "Signing.h"
#include "SimDevices.h"
#include "StdoutCapture.h"
#include "app/UpdaterDlg.h"
#include "cli/Cli.h"
#include "image/BinImage.h"
#include "pair/Minisign.h"
#include "pair/Pair.h"
#include "sim/SimHidBackend.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using signing::KeyFile;
using signing::KeyId;
using signing::Sign;

namespace {

// A file that cannot be opened comes back as empty bytes, not as an error, so a missing file shows
// up in the comparison the caller makes next.
QByteArray Read(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The trusted comment minisign signed into path.minisig.
QString TrustedComment(const QString &path) {
    // Index 2 is the third line of the signature file, and 17 is the length of "trusted comment:
    // ". value() and mid() give an empty string when the line is absent or shorter than that.
    return QString::fromUtf8(Read(path + ".minisig").split('\n').value(2)).mid(17);
}

// Columns: signing (what MakeSigned does), damage (pair_cases::MakeFolder's),
// message (empty: accepted), details ("%dir": the folder, "%untrusted": the
// untrusted key's id) and, for an accepted pair, the keys that signed
// Updater.xml and Updater.bin.
void AddRows() {
    QTest::addColumn<QString>("signing");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("details");
    QTest::addColumn<QStringList>("keys");
    // These texts are compared whole with what the program reports, so their spelling has to
    // follow the program's.
    const QString config = "Can't verify meta data, this updater is damage!";
    const QString image = "Can't load firmare, this updater is damage!";
    const QString unreadable = "%dir/Updater.xml: the signature file cannot be read: ";
    QTest::newRow("signed") << "signed"
                            << "" << QString() << QStringList{}
                            << QStringList{"trusted", "trusted"};
    QTest::newRow("legacy form, not pre-hashed")
        << "legacy"
        << "" << QString() << QStringList{} << QStringList{"trusted", "trusted"};
    // The keys column goes by position, Updater.xml first and Updater.bin second, which is the
    // order SignatureReport walks them in.
    QTest::newRow("each file by another trusted key")
        << "two keys"
        << "" << QString() << QStringList{} << QStringList{"trusted", "other-trusted"};
    QTest::newRow("unsigned") << "unsigned"
                              << "" << config
                              << QStringList{"%dir/Updater.xml: no signature (no "
                                             "Updater.xml.minisig beside it)"}
                              << QStringList{};
    // The image's message can come up here because the configuration has passed: its signature is
    // looked at first, so a pair with neither file signed gets the configuration's message
    // instead.
    QTest::newRow("image unsigned")
        << "configuration only"
        << "" << image
        << QStringList{"%dir/Updater.bin: no signature (no Updater.bin.minisig beside it)"}
        << QStringList{};
    // Each change leaves a pair that a build without keys accepts.
    QTest::newRow("configuration changed after signing")
        << "configuration changed"
        << "" << config << QStringList{"%dir/Updater.xml: the signature does not match the file"}
        << QStringList{};
    QTest::newRow("image changed after signing")
        << "image changed"
        << "" << image << QStringList{"%dir/Updater.bin: the signature does not match the file"}
        << QStringList{};
    // Both signatures are well formed and made by a trusted key, but each covers the other file's
    // bytes. The configuration is refused first, so the image is not mentioned.
    QTest::newRow("signatures swapped")
        << "swapped"
        << "" << config << QStringList{"%dir/Updater.xml: the signature does not match the file"}
        << QStringList{};
    // A minisign file carries two signatures, one over the file and one over the first signature
    // plus the trusted comment. Here the file's own still holds and the second one fails, hence a
    // text of its own.
    QTest::newRow("trusted comment changed")
        << "comment changed"
        << "" << config
        << QStringList{"%dir/Updater.xml: the signature does not match its trusted comment"}
        << QStringList{};
    QTest::newRow("untrusted key")
        << "untrusted"
        << "" << config << QStringList{"%dir/Updater.xml: not signed by a trusted key: %untrusted"}
        << QStringList{};
    QTest::newRow("truncated signature")
        << "truncated"
        << "" << config << QStringList{unreadable + "no signature on line 2"} << QStringList{};
    QTest::newRow("garbage signature")
        << "garbage"
        << "" << config << QStringList{unreadable + "not a minisign signature"} << QStringList{};
    QTest::newRow("oversized signature")
        << "oversized"
        << "" << config << QStringList{unreadable + "larger than 16384 bytes"} << QStringList{};
    QTest::newRow("signature file is a folder")
        << "folder"
        << "" << config << QStringList{unreadable + "Is a directory"} << QStringList{};
    QTest::newRow("signature file is a FIFO")
        << "fifo"
        << "" << config << QStringList{unreadable + "not a regular file"} << QStringList{};
    // Refused for its signature: the parser never sees it.
    QTest::newRow("malformed configuration, unsigned")
        << "unsigned"
        << "garbage xml" << config
        << QStringList{"%dir/Updater.xml: no signature (no Updater.xml.minisig beside it)"}
        << QStringList{};
    // Signed, then checked as ever.
    QTest::newRow("signed, configuration without vid")
        << "signed"
        << "no vid" << config << QStringList{"File: %dir/Updater.xml", "Error : Can't read vid"}
        << QStringList{};
    // MakeSigned damages the folder before it signs, so the signatures match the damaged bytes and
    // the refusal has to come from the checks behind them.
    QTest::newRow("signed, checksum")
        << "signed"
        << "checksum" << image
        << QStringList{"File: %dir/Updater.bin",
                       "Error : Section 1 Checksum error, requeset 0x0000, bin file is 0x0fed"}
        << QStringList{};
    QTest::newRow("signed, image one byte short")
        << "signed"
        << "short bin" << image
        << QStringList{"%dir/Updater.bin: 95 bytes, the configuration asks for 96 (0x60)"}
        << QStringList{};
    // MakeSigned signs the files it finds, so here Updater.xml alone gets a signature and the
    // missing image is what stops the load.
    QTest::newRow("signed configuration, no image")
        << "signed"
        << "no bin" << image << QStringList{"%dir/Updater.bin: No such file or directory"}
        << QStringList{};
    // "unsigned" because there is nothing to sign. The hint about the folder stands before the
    // line on the missing file.
    QTest::newRow("empty folder")
        << "unsigned"
        << "empty" << config
        << QStringList{"This updater holds no update: Updater.xml and Updater.bin belong in %dir.",
                       "%dir/Updater.xml: No such file or directory"}
        << QStringList{};
}

void Write(const QString &path, const QByteArray &bytes) {
    pair_cases::Write(path, bytes);
}

// Writes the row's pair into dir, signs it as signing says and returns its
// details filled in; false if minisign failed.
bool MakeSigned(const QString &dir, const QString &signing, const QString &damage,
                QStringList &details) {
    // The damage has to be done before any signing below, or rows such as "signed, checksum" would
    // be refused for their signature and never reach the check they are about.
    details = pair_cases::MakeFolder(dir, damage, details);
    // The id is read from the test key at run time, so the table does not depend on which key lies
    // in tests/keys.
    details.replaceInStrings("%untrusted", KeyId("untrusted"));
    QStringList files;
    // A damage may have left a file out ("no bin", "empty"), and minisign should not be asked to
    // sign a file that is not there.
    for (const char *name : {"Updater.xml", "Updater.bin"})
        if (QFile::exists(dir + "/" + name))
            files << name;
    const QString xml = dir + "/Updater.xml", bin = dir + "/Updater.bin";
    // This case and the next three differ in who signs what and return at once; the cases further
    // down start from a fully signed pair and change it.
    if (signing == "unsigned")
        return true;
    if (signing == "legacy")
        return Sign(dir, "trusted", files, {"-l"});
    if (signing == "two keys")
        return Sign(dir, "trusted", {"Updater.xml"}) && Sign(dir, "other-trusted", {"Updater.bin"});
    if (signing == "configuration only")
        return Sign(dir, "trusted", {"Updater.xml"});
    // Names not handled above are signed with the trusted key. A signing value that matches no
    // case at all therefore yields a plain signed pair and true, so a misspelt name in the table
    // is not reported here.
    if (!Sign(dir, signing == "untrusted" ? "untrusted" : "trusted", files))
        return false;
    // Starts from the configuration the folder was made from, so that each case below changes one
    // thing. The changed files are written after signing and their signatures stay as they were.
    UpdaterConfig c = pair_cases::Config();
    if (signing == "configuration changed") {
        c.m_strDeviceName = "Gadget";
        Write(xml, QByteArray::fromStdString(UpdaterConfigXml(c)));
    }
    if (signing == "image changed") {
        const CBinBuffer other = SampleImage(c, 2);
        Write(bin,
              QByteArray(reinterpret_cast<const char *>(other.m_pBuffer), other.m_iBufferSize));
    }
    if (signing == "swapped") {
        // Held in memory because the next line overwrites the file it came from.
        const QByteArray first = Read(xml + ".minisig");
        Write(xml + ".minisig", Read(bin + ".minisig"));
        Write(bin + ".minisig", first);
    }
    if (signing == "comment changed") {
        // One letter changes case inside the trusted comment and the base64 lines stay as they
        // are, so the file's signature still matches. If minisign's comment did not contain this
        // text, nothing would change and the pair would be accepted, failing the row.
        QByteArray signature = Read(xml + ".minisig");
        Write(xml + ".minisig", signature.replace("file:Updater.xml", "file:Updater.xmL"));
    }
    // A signature line is 100 base64 characters, for 74 bytes: 2 of algorithm, 8 of key id, 64 of
    // signature. The first 100 bytes of the file also hold the comment line above it, so the
    // base64 is certain to be cut.
    if (signing == "truncated")
        Write(xml + ".minisig", Read(xml + ".minisig").left(100));
    // Zero bytes are replaced because the reader answers "not text" to them (see signatureText),
    // and this row is after a text that is no signature.
    if (signing == "garbage")
        Write(xml + ".minisig", Read(bin).left(90).replace('\0', '\x01'));
    // The real signature stays in front, so the size is the one reason to refuse: 1048576 bytes
    // are added where the limit is 16384.
    if (signing == "oversized")
        Write(xml + ".minisig", Read(xml + ".minisig") + QByteArray(1 << 20, 'A'));
    // The signature has to go first, as a folder cannot be made under a name already taken.
    if (signing == "folder")
        return QFile::remove(xml + ".minisig") && QDir(dir).mkdir("Updater.xml.minisig");
    if (signing == "fifo") // would hold the reader for ever, waiting for a writer
        return QFile::remove(xml + ".minisig") &&
               mkfifo(QFile::encodeName(xml + ".minisig").constData(), 0600) == 0;
    return true;
}

// What this process has read through the system so far (rchar).
qint64 BytesRead() {
    // The kernel counts here what read calls return, from the cache as well as from disk, but not
    // what is touched through a memory mapping. Where the file does not exist the result is -1,
    // which oversizedImageNotRead takes as a failure.
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The value follows "rchar: ", which is 7 characters long.
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar: "))
            return line.mid(7).toLongLong();
    return -1;
}

// What check and the loader say of an accepted pair's signatures.
QStringList SignatureReport(const QString &dir, const QStringList &keys) {
    // Gives two lines for each file, four in all, with Updater.xml first. keys must hold two
    // names, so this is for accepted rows; refused rows carry an empty list.
    QStringList lines;
    for (int i = 0; i < 2; ++i) {
        // The program reports cleaned paths, so the folder is cleaned here too before the texts
        // are compared.
        const QString path = QDir::cleanPath(dir) + (i ? "/Updater.bin" : "/Updater.xml");
        lines << path + ": signed by trusted key " + KeyId(keys[i])
              << "  trusted comment: " + TrustedComment(path);
    }
    return lines;
}

} // namespace

// Qt Test runs a slot once for each row of the slot of the same name ending in _data. loader,
// window, cli and bundleCheck share the rows of AddRows, so a new row there is tried through all
// four. Each run signs a pair in a temporary folder of its own, and no state passes from one to
// the next.
class TestSignature : public QObject {
    Q_OBJECT
private slots:
    // minisign's own files, read back: the ids it printed, the form it chose.
    void minisignFiles_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("prehashed");
        QTest::newRow("default") << QStringList{} << true;
        QTest::newRow("legacy") << QStringList{"-l"} << false;
    }
    void minisignFiles() {
        QFETCH(QStringList, options);
        QFETCH(bool, prehashed);
        QTemporaryDir dir;
        Write(dir.filePath("file"), "signed bytes");
        // The tab in the trusted comment checks that the reader hands it on as it stands; further
        // down it is what gets changed.
        QVERIFY(Sign(dir.path(), "trusted", {"file"}, options + QStringList{"-t", "a\tcomment"}));
        const QByteArray pub = Read(KeyFile("trusted", "pub"));
        minisign::PublicKey key;
        std::string problem;
        QVERIFY(minisign::ReadPublicKey(pub.constData(), size_t(pub.size()), key, problem));
        QCOMPARE(QString::fromStdString(minisign::KeyIdText(key.id)), KeyId("trusted"));

        const QByteArray text = Read(dir.filePath("file.minisig"));
        minisign::Signature signature;
        QVERIFY(minisign::ReadSignature(text.constData(), size_t(text.size()), signature, problem));
        QCOMPARE(signature.prehashed, prehashed);
        QVERIFY(signature.keyId == key.id);
        QCOMPARE(QString::fromStdString(signature.trustedComment), QString("a\tcomment"));
        // Captures signature by reference, so the changed trusted comment below is what the last
        // call sees. strlen leaves out the closing zero, as the QByteArray written to the file
        // did.
        const auto verify = [&](const char *bytes) {
            return minisign::Verify(signature, key, reinterpret_cast<const unsigned char *>(bytes),
                                    strlen(bytes));
        };
        QCOMPARE(verify("signed bytes"), minisign::Match::Valid);
        QCOMPARE(verify("signed byteS"), minisign::Match::File);
        // A space takes the place of the tab. The file's signature still holds, so the answer has
        // to be Comment and not File.
        signature.trustedComment = "a comment";
        QCOMPARE(verify("signed bytes"), minisign::Match::Comment);
    }

    // Ids as minisign 0.11 printed them for these keys: little-endian, and a
    // leading zero left out.
    void keyIdText_data() {
        QTest::addColumn<QByteArray>("id"); // the bytes of the key file, in hex
        QTest::addColumn<QString>("text");
        // The bytes are read from the last to the first: 8e e8 ... 19 90 becomes 90 19 ... E8 8E.
        QTest::newRow("16 digits") << QByteArray("8ee8db4b9ecb1990") << "9019CB9E4BDBE88E";
        // Reversed, the last byte 07 comes first and would print as 07C4...; its zero is dropped,
        // which leaves 15 digits.
        QTest::newRow("15 digits") << QByteArray("5dab85d2a967c407") << "7C467A9D285AB5D";
    }
    void keyIdText() {
        QFETCH(QByteArray, id);
        QFETCH(QString, text);
        minisign::KeyId bytes;
        const QByteArray raw = QByteArray::fromHex(id);
        // Copies without a bounds check, so a row's hex must not be longer than a key id: 16
        // digits for 8 bytes.
        std::copy(raw.begin(), raw.end(), bytes.begin());
        QCOMPARE(QString::fromStdString(minisign::KeyIdText(bytes)), text);
    }

    // Line ends as another system writes them, and what a reader refuses.
    void signatureText_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("problem"); // empty: read
        // An empty "from" leaves minisign's text untouched.
        QTest::newRow("as written") << QByteArray() << QByteArray() << "";
        QTest::newRow("CR LF") << QByteArray("\n") << QByteArray("\r\n") << "";
        QTest::newRow("no final line break") << QByteArray("==\n") << QByteArray("==") << "";
        QTest::newRow("a fifth line")
            << QByteArray("==\n") << QByteArray("==\nmore\n") << "more than four lines";
        // The line break in "from" ties the match to the start of a line. Base64 with a space
        // inside is refused, not read around.
        QTest::newRow("space in base64")
            << QByteArray("\nRU") << QByteArray("\nR U") << "no signature on line 2";
        // "RU" decodes to the byte 0x45 and a following half byte of 4, the start of "ED",
        // minisign's mark for the pre-hashed form. "RV" makes that half byte 5, which is neither
        // "ED" nor the legacy "Ed".
        QTest::newRow("other algorithm")
            << QByteArray("\nRU") << QByteArray("\nRV") << "an unknown signature algorithm";
        QTest::newRow("no trusted comment")
            << QByteArray("\ntrusted comment: ") << QByteArray("\ncomment: ")
            << "no trusted comment on line 3";
        // The length is given because the text would otherwise end at its zero byte: 1 for the
        // line break, 17 for "trusted comment: " and 1 for the zero make 19.
        QTest::newRow("a zero byte") << QByteArray("\ntrusted comment: ")
                                     << QByteArray("\ntrusted comment: \0", 19) << "not text";
    }
    void signatureText() {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        Write(dir.filePath("file"), "signed bytes");
        QVERIFY(Sign(dir.path(), "trusted", {"file"}));
        QByteArray text = Read(dir.filePath("file.minisig"));
        if (!from.isEmpty()) {
            // Without this, a row whose "from" does not occur would test the unchanged text.
            QVERIFY(text.contains(from));
            text.replace(from, to);
        }
        minisign::Signature signature;
        std::string said;
        QCOMPARE(minisign::ReadSignature(text.constData(), size_t(text.size()), signature, said),
                 problem.isEmpty());
        QCOMPARE(QString::fromStdString(said), problem);
    }

    // The limits refuse by size alone, before anything is read.
    void sizeLimits() {
        std::string problem;
        minisign::Signature signature;
        // 19 is the length of "untrusted comment: ", so the text is exactly 16384 bytes. That is
        // still within the limit, and the complaint is about the missing second line.
        const QByteArray sig =
            "untrusted comment: " + QByteArray(int(minisign::kMaxSignatureFile) - 19, 'x');
        QVERIFY(!minisign::ReadSignature(sig.constData(), size_t(sig.size()), signature, problem));
        QCOMPARE(QString::fromStdString(problem), QString("no signature on line 2"));
        // The same buffer, declared one byte longer: 16385 is over the limit, and the answer
        // changes from the content to the size.
        QVERIFY(
            !minisign::ReadSignature(sig.constData(), size_t(sig.size()) + 1, signature, problem));
        QCOMPARE(QString::fromStdString(problem), QString("larger than 16384 bytes"));
        minisign::PublicKey key;
        // The front is a valid key, so if the size were not looked at first this could be read as
        // one.
        const QByteArray pub =
            Read(KeyFile("trusted", "pub")) + QByteArray(int(minisign::kMaxPublicKeyFile), '\n');
        QVERIFY(!minisign::ReadPublicKey(pub.constData(), size_t(pub.size()), key, problem));
        QCOMPARE(QString::fromStdString(problem), QString("larger than 4096 bytes"));
    }

    // An image longer than its verified configuration asks for is refused
    // by its size: none of it is read, however long it is.
    void oversizedImageNotRead() {
        QTemporaryDir dir;
        QStringList details;
        QVERIFY(MakeSigned(dir.path(), "signed", "", details));
        const QString bin = dir.filePath("Updater.bin");
        // 256 MiB is far above what a load needs otherwise, so reading even a small part of the
        // image would show in the count.
        const qint64 size = qint64(256) << 20; // sparse: no disk taken
        // Resized after signing, so the signature no longer matches either. The size is what gets
        // reported, which shows that it is checked before the signature.
        QVERIFY(QFile::resize(bin, size));
        const qint64 before = BytesRead();
        QVERIFY(before >= 0);
        UpdatePair pair;
        PairRefusal refusal;
        QVERIFY(!LoadPair(dir.path().toStdString(), pair, refusal));
        // The allowance of 1 MiB covers the configuration, the signature files and the reads of
        // /proc/self/io that do the counting.
        QVERIFY2(BytesRead() - before < (qint64(1) << 20),
                 qPrintable(QString::number(BytesRead() - before)));
        QCOMPARE(QString::fromStdString(refusal.details.at(0)),
                 QString::fromStdString(BinSizeProblem(QDir::cleanPath(bin).toStdString(), size,
                                                       pair_cases::Config().m_iBinSize)));
    }

    // What a configure with -DUPDATER_TRUSTED_KEYS=... compiles in, or why it stops.
    void keysOfTheConfigure_data() {
        QTest::addColumn<QString>("file");  // in tests/keys, or made by the row
        QTest::addColumn<QString>("error"); // empty: the key is compiled in
        QTest::newRow("public key") << "trusted.pub"
                                    << "";
        QTest::newRow("its base64 line alone") << "bare.pub"
                                               << "";
        QTest::newRow("the secret key instead")
            << "trusted.key"
            << "not a minisign public key (the .pub file that minisign -G writes, not the "
               "secret key)";
        // file.minisig is made by the test itself, when it signs "file".
        QTest::newRow("a signature instead") << "file.minisig"
                                             << "not a minisign public key";
        QTest::newRow("a long file") << "long.pub"
                                     << "not a minisign public key";
        QTest::newRow("no such file") << "none.pub"
                                      << "no such file";
    }
    void keysOfTheConfigure() {
        QFETCH(QString, file);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QByteArray pub = Read(KeyFile("trusted", "pub"));
        // The second line of a .pub file is the key; the first is a comment. This is also the text
        // expected in the generated source.
        const QByteArray base64 = pub.split('\n').value(1);
        Write(dir.filePath("bare.pub"), base64 + "\n");
        Write(dir.filePath("long.pub"), pub + QByteArray(4096, '\n'));
        Write(dir.filePath("file"), "x");
        QVERIFY(Sign(dir.path(), "trusted", {"file"}));
        for (const char *key : {"trusted.pub", "trusted.key"})
            QVERIFY(QFile::copy(QString(TEST_KEYS "/") + key, dir.filePath(key)));
        QProcess cmake;
        cmake.setWorkingDirectory(dir.path());
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        // Runs the script on its own with -P, without configuring a project. CMake wants the -D
        // definitions before -P, or the script would not see them.
        cmake.start(CMAKE_EXE, {"-DKEYS=" + file, "-DOUT=" + dir.filePath("keys.cpp"), "-P",
                                TRUSTED_KEYS_SCRIPT});
        QVERIFY(cmake.waitForFinished(60000));
        // CMake wraps its messages: compare with the line breaks taken out.
        const QString out = QString::fromUtf8(cmake.readAll()).simplified();
        // The exit status has to agree with the row in both directions: a refused key must fail
        // the run, and a good one must not.
        QCOMPARE(cmake.exitCode() == 0, error.isEmpty());
        if (!error.isEmpty()) {
            QVERIFY2(out.contains("UPDATER_TRUSTED_KEYS: " + dir.filePath(file) + ": " + error),
                     qPrintable(out));
            return;
        }
        const QByteArray source = Read(dir.filePath("keys.cpp"));
        // The key stands in the source as a quoted list entry, with the same base64 whether it
        // came from the full .pub file or from its bare line.
        QVERIFY(source.contains("\"" + base64 + "\","));
        QVERIFY(source.contains("kTrustedKeyCount = 1;"));
    }

    // The table through the loader itself: what every face shows comes from here.
    void loader_data() { AddRows(); }
    void loader() {
        QFETCH(QString, signing);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        QVERIFY(MakeSigned(dir.path(), signing, damage, details));
        UpdatePair pair;
        PairRefusal refusal;
        // Collects what the loader's checks log. For a row refused by its signature it stays
        // empty, and the last comparison is then between two empty lists.
        QStringList logged;
        const bool accepted = LoadPair(dir.path().toStdString(), pair, refusal,
                                       [&logged](const char *line) { logged << line; });
        QCOMPARE(accepted, message.isEmpty());
        if (accepted) {
            // Puts the lines for both files together in the order SignatureReport uses, so a key
            // credited to the wrong file fails the row.
            QCOMPARE(pair_cases::Lines(
                         SignatureLines(pair.resources + "/Updater.xml", pair.configSignature)) +
                         pair_cases::Lines(
                             SignatureLines(pair.resources + "/Updater.bin", pair.imageSignature)),
                     SignatureReport(dir.path(), keys));
            QVERIFY(pair.image == SampleImage(pair_cases::Config()));
            return;
        }
        QCOMPARE(QString::fromStdString(refusal.message.English()), message);
        QCOMPARE(pair_cases::Lines(refusal.details), details);
        // Only what was parsed logs lines, and they close the details.
        QCOMPARE(details.mid(details.size() - logged.size()), logged);
    }

    // The box, its details and standard error; the window closes refused.
    void window_data() { AddRows(); }
    void window() {
        QFETCH(QString, signing);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        QVERIFY(MakeSigned(dir.path(), signing, damage, details));
        // The window loads the pair and shows its box while it is being constructed, so the box
        // answerer and the capture of standard error have to be in place before it. The backend
        // comes first too, as the window is given a reference to it.
        BoxAnswerer boxes;
        StdoutCapture err(stderr);
        sim::SimHidBackend backend;
        UpdaterDlg dlg(backend, dir.path());
        // Nothing else: libxml2 has not seen a configuration refused unsigned.
        QCOMPARE(err.Lines(), details);
        QCOMPARE(dlg.IsRefused(), !message.isEmpty());
        if (message.isEmpty()) {
            QVERIFY(boxes.boxes.isEmpty());
            QCOMPARE(dlg.windowTitle(), QString("Widget Updater V1.2"));
            return;
        }
        QCOMPARE(boxes.Texts(), QStringList{message});
        QCOMPARE(boxes.boxes[0].detailedText, details.join('\n'));
    }

    // Status 3 with the window's lines, in text and in JSON; nothing is sent.
    void cli_data() { AddRows(); }
    void cli() {
        QFETCH(QString, signing);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QTemporaryDir dir;
        QVERIFY(MakeSigned(dir.path(), signing, damage, details));
        // Both forms load the same signed folder, but with a new backend and device, so frames
        // from the text run cannot count for the JSON run.
        for (bool json : {false, true}) {
            const UpdaterConfig c = pair_cases::Config();
            sim::SimHidBackend backend;
            // A matching device is attached even for the refused rows. Without one, an empty frame
            // list would say nothing about the refusal.
            const auto device = PlugFor(backend, c, PlugOptions().Version({1, 2, 3}));
            CliDriver cli(backend);
            QStringList args{"update", "--bundle", dir.path()};
            if (json)
                args << "--json";
            const int status = cli.Run(args);
            if (message.isEmpty()) {
                QCOMPARE(status, 0);
                QVERIFY(!device->frames().empty());
                // Goes on to the JSON run; a return here would leave it untested for accepted
                // pairs.
                continue;
            }
            QCOMPARE(status, 3);
            QVERIFY(device->frames().empty());
            // In text form the message leads and the details follow on standard error. In JSON
            // form both are fields of one object on standard output.
            if (!json) {
                QCOMPARE(cli.Err(), QStringList{message} + details);
                continue;
            }
            const QJsonObject error = QJsonDocument::fromJson(cli.out.data()).object();
            QCOMPARE(error["message"].toString(), message);
            QCOMPARE(error["details"].toVariant().toStringList(), details);
        }
    }

    // check's refusal is the window's, line for line; an accepted pair's
    // report names each file's key and trusted comment.
    void bundleCheck_data() { AddRows(); }
    void bundleCheck() {
        QFETCH(QString, signing);
        QFETCH(QString, damage);
        QFETCH(QString, message);
        QFETCH(QStringList, details);
        QFETCH(QStringList, keys);
        QTemporaryDir dir;
        QVERIFY(MakeSigned(dir.path(), signing, damage, details));
        QProcess p;
        // Both channels: libxml2 would have its say on standard error.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(BUNDLE_TOOL, {"check", dir.path()});
        QVERIFY(p.waitForFinished(60000));
        const QStringList out = QString::fromUtf8(p.readAll()).split('\n', Qt::SkipEmptyParts);
        if (message.isEmpty()) {
            QCOMPARE(p.exitCode(), 0);
            // The first four lines are the two for each file. What stands between them and the
            // closing "accepted" is not compared.
            QCOMPARE(out.mid(0, 4), SignatureReport(dir.path(), keys));
            QCOMPARE(out.last(), QString("accepted"));
            return;
        }
        QCOMPARE(p.exitCode(), 1);
        // Past the file refused first, every other one no trusted key signed.
        QStringList also;
        // Details name a file by its cleaned full path, so looking for this path in them tells
        // whether the image has already been reported.
        const QString bin = QDir::cleanPath(dir.path()) + "/Updater.bin";
        // In the row "unsigned" the details name Updater.xml alone, so the image's line is added.
        // In "empty folder" the image does not exist, and no line is expected for it.
        if (QFile::exists(bin) && !details.join('\n').contains(bin) && signing == "unsigned")
            also << bin + ": no signature (no Updater.bin.minisig beside it)";
        if (!details.join('\n').contains(bin) && signing == "untrusted")
            also << bin + ": not signed by a trusted key: " + KeyId("untrusted");
        // The refusal closes the output here, while updater-cli puts its message first.
        QCOMPARE(out, details + also + QStringList{"refused: " + message});
    }
};

// The window tests need an application object with widgets, which this macro creates before it
// runs the slots.
QTEST_MAIN(TestSignature)
#include "tst_signature.moc"
