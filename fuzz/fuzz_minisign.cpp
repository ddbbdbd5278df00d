// SPDX-License-Identifier: MIT
// minisign's public key and signature files as the updater reads them: any
// text, taken as both. A signature that reads is checked against the key the
// stored inputs were made with, over the bytes they signed.
#include "FuzzCheck.h"
#include "pair/Minisign.h"

#include <cstring>
#include <string>

namespace {

const char kKey[] = "RWQpmwAyUNp564gz6JFAArbv8KspkLq4jtSKyz4qRlwOejdBwl6TTZnj";
const unsigned char kSigned[] = {'f', 'u', 'z', 'z'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    std::string problem;
    minisign::PublicKey key;
    if (!minisign::ReadPublicKey(text, size, key, problem))
        FUZZ_REQUIRE(!problem.empty()); // a refusal always says why
    else
        FUZZ_REQUIRE(size <= minisign::kMaxPublicKeyFile);

    problem.clear();
    minisign::Signature signature;
    if (!minisign::ReadSignature(text, size, signature, problem)) {
        FUZZ_REQUIRE(!problem.empty());
        return 0;
    }
    FUZZ_REQUIRE(size <= minisign::kMaxSignatureFile);
    // The comment is one line of the input.
    FUZZ_REQUIRE(signature.trustedComment.find('\n') == std::string::npos);
    FUZZ_REQUIRE(signature.trustedComment.size() < size);
    const std::string id = minisign::KeyIdText(signature.keyId);
    FUZZ_REQUIRE(!id.empty() && id.size() <= 16 &&
                 id.find_first_not_of("0123456789ABCDEF") == std::string::npos);

    minisign::PublicKey stored;
    FUZZ_REQUIRE(minisign::ReadPublicKey(kKey, strlen(kKey), stored, problem));
    if (stored.id != signature.keyId)
        return 0;
    const minisign::Match match = minisign::Verify(signature, stored, kSigned, sizeof kSigned);
    // A signature holds for its bytes only.
    const unsigned char other[] = {'f', 'u', 'z', 'Z'};
    if (match == minisign::Match::Valid)
        FUZZ_REQUIRE(minisign::Verify(signature, stored, other, sizeof other) ==
                     minisign::Match::File);
    return 0;
}
