// The mail grammar: what it reads of a capture as a mail's head, body and end, for each shape of
// head, and the sender ID's cut.
#include "driver/mail_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// The ID is the line's bytes from its column, at most its width, less its spaces and tabs: for
// every width an ID can have, with no blank and with a blank at each of its bytes in turn, and
// with lines that end inside the ID or before its column.
TEST(CutSenderId, TakesTheColumnsBytesLessTheirBlanks) {
    const std::string line = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (std::size_t width = 0; width <= tr::kSenderIdMax + 2; ++width) {
        for (std::size_t blankAt = 0; blankAt <= width; ++blankAt) {  // blankAt == width: none
            for (const char blank : {' ', '\t'}) {
                for (const std::size_t length : {line.size(), std::size_t{3} + width / 2, std::size_t{2}}) {
                    std::string text = line.substr(0, length);
                    if (3 + blankAt < text.size()) text[3 + blankAt] = blank;
                    const std::size_t taken = text.size() > 3 ? std::min({width, tr::kSenderIdMax, text.size() - 3}) : 0;
                    std::string expected = text.substr(std::min<std::size_t>(3, text.size()), taken);
                    std::erase(expected, blank);
                    char id[tr::kSenderIdMax + 1];
                    tr::cutSenderId(text, 3, width, id);
                    SCOPED_TRACE("width " + std::to_string(width) + ", blank at " + std::to_string(blankAt) +
                                 ", line of " + std::to_string(length));
                    EXPECT_EQ(std::string(id), expected);
                }
            }
        }
    }
    // A blank byte that is the second byte of a double-byte character stays.
    char id[tr::kSenderIdMax + 1];
    tr::cutSenderId("ID:\x81\x20XY Z\x81\x20" "ABCDEFGH", 3, 16, id);
    EXPECT_EQ(std::string(id), "\x81\x20XYZ\x81\x20" "ABCDEFGH");
}

}  // namespace
