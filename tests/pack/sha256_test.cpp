// SHA-256 against the published test vectors, whole and fed in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roundtrip/sha256.h"

namespace {

// Checks Sha256 in two ways against the same digests: Sha256Hex takes a text in one call, while
// this helper feeds it to Add in pieces and finishes once. An empty text makes no call to Add,
// just Finish.
std::string DigestInPieces(const std::string &text, size_t piece)
{
    Sha256 hash;
    for (size_t at = 0; at < text.size(); at += piece)
        hash.Add(text.data() + at, std::min(piece, text.size() - at));
    return HexOf(hash.Finish());
}

TEST(Sha256, GivesThePublishedDigests)
{
    const struct {
        std::string text;
        const char *digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &vector : vectors) {
        SCOPED_TRACE(vector.text.substr(0, 60));
        EXPECT_EQ(Sha256Hex(vector.text.data(), vector.text.size()), vector.digest);
        // SHA-256 works on blocks of 64 bytes, so pieces of 63, 64 and 65 end just before, on and
        // just after a block's edge; 1000 covers several blocks in one call.
        for (const size_t piece : {1, 3, 63, 64, 65, 1000})
            EXPECT_EQ(DigestInPieces(vector.text, piece), vector.digest) << "in pieces of " << piece;
    }
}

}  // namespace
