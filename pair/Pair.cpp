// SPDX-License-Identifier: MIT
#include "Pair.h"

#include "../image/BinImage.h"
#include "Minisign.h"
#include "TrustedKeys.h"
#include "pair/Bundle.h"
#include "text/StrFmt.h"
#include "text/Utf8.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {

const char kConfigRefused[] =
    QT_TRANSLATE_NOOP("Core", "Can't verify meta data, this updater is damage!");
const char kImageRefused[] =
    QT_TRANSLATE_NOOP("Core", "Can't load firmare, this updater is damage!");

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

bool Refuse(const char *message, const std::string &problem, const std::string &path,
            const std::vector<std::string> &lines, const std::string &resources,
            PairRefusal &refusal) {
    refusal.message = Message::Marked(message);
    refusal.hint = NoUpdateHint(resources);
    refusal.details.clear();
    if (!refusal.hint.empty())
        refusal.details.push_back(refusal.hint.English());
    refusal.details.push_back(problem.empty() ? "File: " + path : problem);
    refusal.details.insert(refusal.details.end(), lines.begin(), lines.end());
    return false;
}

// Reads the file at path whole into bytes, once: the bytes whose signature is
// checked are the bytes parsed and sent. A file longer than limit is only
// measured. Returns why it cannot be read ("PATH: reason"), or empty.
std::string ReadWhole(const std::string &path, long long limit, CBinBuffer &bytes,
                      long long &size) {
    bytes.Clear();
    size = 0;
    std::string reason;
    File file(OpenRegularFile(path, reason));
    if (!file)
        return ReadProblem(path); // its words for what is there instead
    struct stat st {};
    if (fstat(fileno(file.get()), &st) != 0)
        return path + ": " + strerror(errno);
    size = st.st_size;
    if (size > limit || size <= 0)
        return "";
    CBinBuffer read(static_cast<int>(size));
    if (fread(read.m_pBuffer, 1, static_cast<size_t>(size), file.get()) !=
        static_cast<size_t>(size))
        return path + ": cannot be read in full";
    std::swap(bytes.m_pBuffer, read.m_pBuffer);
    std::swap(bytes.m_iBufferSize, read.m_iBufferSize);
    return "";
}

std::vector<minisign::PublicKey> TrustedKeys() {
    std::vector<minisign::PublicKey> keys;
    for (size_t i = 0; i < kTrustedKeyCount; ++i) {
        minisign::PublicKey key;
        std::string problem;
        // The configure checked each; one that still fails is trusted for nothing.
        if (minisign::ReadPublicKey(kTrustedKeys[i], strlen(kTrustedKeys[i]), key, problem))
            keys.push_back(key);
    }
    return keys;
}

std::string Printable(std::string text) {
    for (char &c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            c = ' ';
    return text;
}

FileSignature Unreadable(const std::string &problem) {
    FileSignature result;
    result.status = FileSignature::Status::Unreadable;
    result.problem = problem;
    return result;
}

// The signature in path.minisig of bytes, the contents of the file at path.
// Without bytes, only what the signature file tells alone: a trusted key's
// signature is then Unchecked.
FileSignature CheckSignature(const std::string &path, const CBinBuffer *bytes,
                             const std::vector<minisign::PublicKey> &keys) {
    errno = 0;
    std::string reason;
    File file(OpenRegularFile(path + ".minisig", reason));
    if (!file)
        return errno == ENOENT ? FileSignature() : Unreadable(reason);
    // One byte more than a signature may have: the reader refuses it.
    std::vector<char> text(minisign::kMaxSignatureFile + 1);
    errno = 0;
    const size_t got = fread(text.data(), 1, text.size(), file.get());
    if (ferror(file.get()))
        return Unreadable(strerror(errno));
    minisign::Signature signature;
    std::string problem;
    if (!minisign::ReadSignature(text.data(), got, signature, problem))
        return Unreadable(problem);

    FileSignature result;
    result.status = FileSignature::Status::UntrustedKey;
    result.keyId = minisign::KeyIdText(signature.keyId);
    result.trustedComment = Printable(signature.trustedComment);
    for (const minisign::PublicKey &key : keys) {
        if (key.id != signature.keyId)
            continue;
        if (bytes == nullptr) {
            result.status = FileSignature::Status::Unchecked;
            return result;
        }
        const unsigned char *data = bytes->IsEmpty() ? nullptr : bytes->m_pBuffer;
        const size_t size = bytes->IsEmpty() ? 0 : static_cast<size_t>(bytes->m_iBufferSize);
        switch (minisign::Verify(signature, key, data, size)) {
        case minisign::Match::Valid:
            result.status = FileSignature::Status::Trusted;
            return result;
        case minisign::Match::File:
            result.status = FileSignature::Status::FileMismatch;
            break;
        case minisign::Match::Comment:
            result.status = FileSignature::Status::CommentMismatch;
            break;
        }
    }
    return result;
}

} // namespace

std::vector<std::string> SignatureLines(const std::string &path, const FileSignature &signature) {
    using Status = FileSignature::Status;
    switch (signature.status) {
    case Status::None:
        return {path + ": no signature (no " + path.substr(path.rfind('/') + 1) +
                ".minisig beside it)"};
    case Status::Unreadable:
        return {path + ": the signature file cannot be read: " + signature.problem};
    case Status::UntrustedKey:
        return {path + ": not signed by a trusted key: " + signature.keyId,
                "  trusted comment, not verified: " + signature.trustedComment};
    case Status::FileMismatch:
        return {path + ": the signature does not match the file"};
    case Status::CommentMismatch:
        return {path + ": the signature does not match its trusted comment"};
    case Status::Trusted:
        return {path + ": signed by trusted key " + signature.keyId,
                "  trusted comment: " + signature.trustedComment};
    case Status::Unchecked:
        return {path + ": signed by trusted key " + signature.keyId +
                ", not yet checked against the file"};
    }
    return {};
}

namespace {

std::string Sha256(const CBinBuffer &bytes) {
    return QCryptographicHash::hash(
               QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.m_pBuffer),
                                       bytes.IsEmpty() ? 0 : bytes.m_iBufferSize),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

} // namespace

bool LoadPair(const std::string &resources, UpdatePair &pair, PairRefusal &refusal,
              const LogFn &log) {
    pair.resources =
        ToUtf8(QDir::cleanPath(QFileInfo(QString::fromUtf8(resources.c_str())).absoluteFilePath()));
    std::vector<std::string> &lines = pair.lines;
    lines.clear();
    const LogFn record = [&lines, &log](const char *line) {
        lines.emplace_back(line);
        if (log)
            log(line);
    };
    const std::vector<minisign::PublicKey> keys = TrustedKeys();
    // Built with keys, no file is parsed or checked before its signature is
    // verified.
    const bool signedOnly = kTrustedKeyCount > 0;
    // Refuses a file that no trusted key signed, with its signature's line.
    const auto untrusted = [&](const char *message, const std::string &path,
                               const FileSignature &signature) {
        if (signature.status == FileSignature::Status::Trusted)
            return false;
        Refuse(message, SignatureLines(path, signature).front(), path, {}, pair.resources, refusal);
        return true;
    };

    const std::string xml = pair.resources + "/Updater.xml";
    const std::string bin = pair.resources + "/Updater.bin";
    // What the signature files tell alone, until their files are read.
    pair.configSignature = CheckSignature(xml, nullptr, keys);
    pair.imageSignature = CheckSignature(bin, nullptr, keys);
    CBinBuffer xmlBytes;
    long long xmlSize = 0;
    // The parser takes an int; a longer text reads as none, which does not parse.
    std::string problem = ReadWhole(xml, INT_MAX - 1, xmlBytes, xmlSize);
    if (!problem.empty())
        return Refuse(kConfigRefused, problem, xml, lines, pair.resources, refusal);
    pair.configSignature = CheckSignature(xml, &xmlBytes, keys);
    if (signedOnly && untrusted(kConfigRefused, xml, pair.configSignature))
        return false;
    // Only a verified text is parsed; it tells how much of the image to read.
    const char *text = xmlBytes.IsEmpty() ? "" : reinterpret_cast<const char *>(xmlBytes.m_pBuffer);
    if (!ParseUpdaterConfig(text, xmlBytes.m_iBufferSize, pair.config, record))
        return Refuse(kConfigRefused, "", xml, lines, pair.resources, refusal);
    const int expected = pair.config.m_iBinSize;
    // Nothing longer than the configured image is read.
    CBinBuffer binBytes;
    long long binSize = 0;
    problem = ReadWhole(bin, expected, binBytes, binSize);
    if (!problem.empty())
        return Refuse(kImageRefused, problem, bin, lines, pair.resources, refusal);
    // An image whose signature file alone refuses it is refused for that first.
    if (signedOnly && pair.imageSignature.status != FileSignature::Status::Unchecked &&
        untrusted(kImageRefused, bin, pair.imageSignature))
        return false;
    if (binSize != expected || expected <= 0)
        return Refuse(kImageRefused, BinSizeProblem(bin, binSize, expected), bin, lines,
                      pair.resources, refusal);
    pair.imageSignature = CheckSignature(bin, &binBytes, keys);
    if (signedOnly && untrusted(kImageRefused, bin, pair.imageSignature))
        return false;
    pair.xmlSha256 = Sha256(xmlBytes);
    pair.binSha256 = Sha256(binBytes);
    std::swap(pair.image.m_pBuffer, binBytes.m_pBuffer);
    std::swap(pair.image.m_iBufferSize, binBytes.m_iBufferSize);
    if (!VerifyBinSections(pair.config, pair.image, record))
        return Refuse(kImageRefused, "", bin, lines, pair.resources, refusal);
    return true;
}
