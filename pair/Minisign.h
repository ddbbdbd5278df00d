// SPDX-License-Identifier: MIT
#pragma once

// minisign's public key and signature files, read from untrusted text, and
// the check of a signature against a key. Base64, Ed25519 and BLAKE2b are
// libsodium's.

#include <array>
#include <cstddef>
#include <string>

namespace minisign {

// No file minisign writes comes near these; a reader refuses anything longer.
constexpr size_t kMaxPublicKeyFile = 4096;
constexpr size_t kMaxSignatureFile = 16384;

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
    KeyId id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    // "ED": the signature is over the file's BLAKE2b-512 hash (minisign's
    // default); "Ed": over the file itself (minisign -l).
    bool prehashed = false;
    KeyId keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment; // without its "trusted comment: " prefix
    // Over signature and trusted comment together.
    std::array<unsigned char, 64> globalSignature{};
};

// A .pub file: an optional "untrusted comment: " line, then the key's base64
// line. On false, problem says why in a few words.
bool ReadPublicKey(const char *text, size_t size, PublicKey &key, std::string &problem);

// A .minisig file: untrusted comment, signature, trusted comment, global
// signature, one line each. On false, problem says why in a few words.
bool ReadSignature(const char *text, size_t size, Signature &signature, std::string &problem);

// As minisign prints it: the id read as a little-endian number, in upper-case
// hex without leading zeros.
std::string KeyIdText(const KeyId &id);

enum class Match {
    Valid,
    File,    // the signature is not one of these bytes
    Comment, // the global signature does not cover the trusted comment
};

// Checks signature over size bytes at data with key, whose id must be the
// signature's.
Match Verify(const Signature &signature, const PublicKey &key, const unsigned char *data,
             size_t size);

} // namespace minisign
