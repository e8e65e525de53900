// The digest fed in pieces: small ones are gathered before the hash takes them, large ones go
// to it where they stand, and either way the digest is that of the bytes fed at once.
#include "text/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Pieces on both sides of what the digest gathers (4 KiB), a value taken on the way, feeding on
// after it, and a reset.
TEST(Digest, GatheredOrNotPiecesGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += static_cast<char>(i * 7 + i / 256);
    for (std::size_t piece : {1u, 255u, 4095u, 4096u, 4097u, 9000u, 20000u}) {
        SCOPED_TRACE(piece);
        tr::Digest digest;
        digest.update("stale", 5);
        digest.reset();
        for (std::size_t at = 0; at < text.size(); at += piece) {
            const std::size_t size = std::min(piece, text.size() - at);
            digest.update(text.data() + at, size);
            EXPECT_EQ(digest.value(), tr::digestOf(std::string_view(text).substr(0, at + size)));
        }
        EXPECT_EQ(digest.size(), text.size());
    }
}

}  // namespace
