// SPDX-License-Identifier: MIT
#pragma once

#include "../config/UpdaterConfig.h"
#include "../image/BinBuffer.h"
#include "text/Message.h"

#include <string>
#include <vector>

// Why a pair was refused: all that any face shows of it.
struct PairRefusal {
    Message message; // the box's text, one for each file
    // For a folder that holds neither file: where they belong. Empty otherwise.
    Message hint;
    // The hint, the refused file's path with the system's reason (or
    // "File: PATH" when it could be read), then the checks' lines.
    std::vector<std::string> details;
};

// What a file's minisign signature, FILE.minisig beside it, says of it.
struct FileSignature {
    enum class Status {
        None,            // no signature file
        Unreadable,      // problem says why
        UntrustedKey,    // by a key the program does not trust: not verified
        FileMismatch,    // by a trusted key, but over other bytes
        CommentMismatch, // the trusted comment is not the one signed
        Trusted,
        Unchecked, // by a trusted key, but the file was not read

    };
    Status status = Status::None;
    std::string keyId;          // as minisign prints it, once the signature is read
    std::string trustedComment; // with control characters made spaces
    std::string problem;
};

// The lines that tell status of the file at path: "PATH: ..." first, which
// is also a refusal's line, then the trusted comment where there is one.
std::vector<std::string> SignatureLines(const std::string &path, const FileSignature &signature);

// The configuration and the image an update is made of, checked against
// each other.
struct UpdatePair {
    UpdaterConfig config;
    CBinBuffer image;
    std::string resources; // the folder they came from, absolute and clean
    // What loading logged of an accepted pair: the configuration's own text,
    // values raised to their minimum.
    std::vector<std::string> lines;
    FileSignature configSignature;
    FileSignature imageSignature;
    // SHA-256 of Updater.xml and Updater.bin as loaded (lower-case hex).
    std::string xmlSha256, binSha256;
};

// Loads resources/Updater.xml, then resources/Updater.bin, and checks the
// image against the configuration. Each check's line goes to log as it is
// made (the window shows them as they come). Returns false with refusal
// filled when the pair cannot be used; pair.resources is set either way.
//
// A program built with trusted keys (pair/TrustedKeys.h) refuses either file
// unless a trusted key signed it, and parses or checks only bytes whose
// signature was verified: Updater.xml is read whole and verified before it
// is parsed; Updater.bin is refused for its signature file alone where that
// suffices, else read up to the configured size and verified. Without keys
// the signatures are only read, for pair.configSignature and
// pair.imageSignature.
bool LoadPair(const std::string &resources, UpdatePair &pair, PairRefusal &refusal,
              const LogFn &log = nullptr);
