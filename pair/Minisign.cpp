// SPDX-License-Identifier: MIT
#include "Minisign.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace minisign {

// The structs and buffers here spell these sizes as plain numbers, so a library that differed must
// stop the build rather than overrun them.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64 &&
                  crypto_generichash_BYTES_MAX == 64,
              "minisign's sizes are Ed25519's and BLAKE2b-512's");

namespace {

const char kUntrusted[] = "untrusted comment: ";
const char kTrusted[] = "trusted comment: ";

bool StartsWith(std::string_view line, std::string_view prefix) {
    // substr stops at the line's end, so a line shorter than prefix compares unequal instead of
    // reading past it.
    return line.substr(0, prefix.size()) == prefix;
}

// Lines without their "\n" or "\r\n"; a final line break ends the last line
// rather than starting an empty one.
std::vector<std::string_view> Lines(const char *text, size_t size) {
    // The views point into text, which must outlive them.
    std::vector<std::string_view> lines;
    std::string_view rest(text, size);
    // "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return lines;
}

// Exactly size bytes of standard, padded base64 and nothing else.
bool Decode(std::string_view line, unsigned char *out, size_t size) {
    // libsodium fails when the bytes would not fit in out; too few are caught by comparing decoded
    // with size.
    size_t decoded = 0;
    // No end pointer: libsodium then refuses any character that is not base64.
    return sodium_base642bin(out, size, line.data(), line.size(), nullptr, &decoded, nullptr,
                             sodium_base64_VARIANT_ORIGINAL) == 0 &&
           decoded == size;
}

// Checks what every file shares; false with problem set when it is not text.
bool Text(const char *text, size_t size, size_t limit, std::string &problem) {
    // CheckSignature reads one byte more than the limit, so an overlong file arrives cut but still
    // fails here.
    if (size > limit) {
        problem = "larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    if (memchr(text, '\0', size) != nullptr) {
        problem = "not text";
        return false;
    }
    return true;
}

} // namespace

// key is written only once every check has passed; on false it keeps what it held.
bool ReadPublicKey(const char *text, size_t size, PublicKey &key, std::string &problem) {
    if (!Text(text, size, kMaxPublicKeyFile, problem))
        return false;
    std::vector<std::string_view> lines = Lines(text, size);
    // Only one comment line is dropped. A compiled-in key is the bare base64 line and passes as it
    // is.
    if (!lines.empty() && StartsWith(lines[0], kUntrusted))
        lines.erase(lines.begin());
    // "Ed", the id, the key.
    unsigned char bytes[2 + 8 + 32];
    // The order matters: the count guards lines[0], and bytes holds something to compare only
    // after Decode succeeds.
    if (lines.size() != 1 || !Decode(lines[0], bytes, sizeof bytes) ||
        memcmp(bytes, "Ed", 2) != 0) {
        problem = "not a minisign public key";
        return false;
    }
    memcpy(key.id.data(), bytes + 2, key.id.size());
    memcpy(key.key.data(), bytes + 2 + 8, key.key.size());
    return true;
}

bool ReadSignature(const char *text, size_t size, Signature &signature, std::string &problem) {
    if (!Text(text, size, kMaxSignatureFile, problem))
        return false;
    const std::vector<std::string_view> lines = Lines(text, size);
    // Only the prefix is required; the rest of this comment is dropped, as no signature covers it.
    if (lines.empty() || !StartsWith(lines[0], kUntrusted)) {
        problem = "not a minisign signature";
        return false;
    }
    // The algorithm, the key's id, the signature.
    unsigned char bytes[2 + 8 + 64];
    if (lines.size() < 2 || !Decode(lines[1], bytes, sizeof bytes)) {
        problem = "no signature on line 2";
        return false;
    }
    if (memcmp(bytes, "ED", 2) != 0 && memcmp(bytes, "Ed", 2) != 0) {
        problem = "an unknown signature algorithm";
        return false;
    }
    if (lines.size() < 3 || !StartsWith(lines[2], kTrusted)) {
        problem = "no trusted comment on line 3";
        return false;
    }
    // Decodes straight into signature, so globalSignature may have changed even when false is
    // returned; the other fields are set only on success.
    if (lines.size() < 4 ||
        !Decode(lines[3], signature.globalSignature.data(), signature.globalSignature.size())) {
        problem = "no global signature on line 4";
        return false;
    }
    // A final line break adds no line, but a blank fifth line counts and is refused.
    if (lines.size() > 4) {
        problem = "more than four lines";
        return false;
    }
    // The second byte decides alone, since only "ED" and "Ed" get this far.
    signature.prehashed = bytes[1] == 'D';
    memcpy(signature.keyId.data(), bytes + 2, signature.keyId.size());
    memcpy(signature.signature.data(), bytes + 2 + 8, signature.signature.size());
    // sizeof counts the closing NUL: 18 less 1 skips the 17 characters of the prefix.
    signature.trustedComment = std::string(lines[2].substr(sizeof kTrusted - 1));
    return true;
}

std::string KeyIdText(const KeyId &id) {
    unsigned long long number = 0;
    // Goes from the last byte to the first, so id[0] ends lowest: 01 02 followed by six zeros
    // gives "201".
    for (size_t i = id.size(); i-- > 0;)
        number = (number << 8) | id[i];
    char text[2 * 8 + 1];
    snprintf(text, sizeof text, "%llX", number);
    return text;
}

// The key ids are not compared here; CheckSignature passes only keys whose id matches.
Match Verify(const Signature &signature, const PublicKey &key, const unsigned char *data,
             size_t size) {
    // Without the library nothing is verified, and nothing unverified passes.
    if (sodium_init() < 0)
        return Match::File;
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // From here data and size mean the 64-byte hash, which is what an "ED" signature signs.
    if (signature.prehashed) {
        crypto_generichash(hash, sizeof hash, data, size, nullptr, 0);
        data = hash;
        size = sizeof hash;
    }
    // Comes first, so Match::Comment implies that the file itself matched.
    if (crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0)
        return Match::File;
    // The global signature's message is the 64 raw signature bytes, then the comment without its
    // prefix; any other order or content would not verify.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    if (crypto_sign_verify_detached(signature.globalSignature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return Match::Comment;
    return Match::Valid;
}

} // namespace minisign
