/*
 * Feeds short byte strings to the text helpers and compares results byte for byte, mostly through
 * tables of input and expected output. A double-byte character is one unit throughout: its second
 * byte may equal a space, tab, "=", "@", backslash or ASCII letter and must not be taken for one.
 * Helpers that edit a char buffer in place get a writable copy, and inputs of several hundred
 * bytes show that length does not change the rule. The seeding test alone depends on process-wide
 * state, the C library's random generator.
 */
#include "text/string_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Takes the text by value, so the cut happens in a private copy and a table row can be used again
// for the failure message. The result becomes a std::string before that copy goes away.
std::string cut(std::string text, long maxBytes) {
    text.push_back('\0');
    return tr::cutAtBytes(text.data(), maxBytes);
}

std::string blanksRemoved(std::string text) {
    text.push_back('\0');
    return tr::removeBlanks(text.data());
}

TEST(ByteLength, CountsBytesAndStopsAtTheTerminator) {
    EXPECT_EQ(tr::byteLength(""), 0u);
    EXPECT_EQ(tr::byteLength("\x82\xA0\x82\xA2\x82\xA4"), 6u);
    EXPECT_EQ(tr::byteLength("ab\x82"), 3u);  // a lead byte before the terminator is one byte
}

// With "ab" and one double-byte character, a limit of 3 would keep only a lead byte, so the cut
// falls back to 2. A limit of -1 leaves the text whole, while 0 empties it.
TEST(CutAtBytes, NeverSplitsADoubleByteCharacter) {
    const std::string text = "ab\x82\xA0";
    struct {
        long maxBytes;
        std::string expected;
    } cases[] = {{3, "ab"}, {4, text}, {0, ""}, {99, text}, {-1, text}, {2, "ab"}, {1, "a"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        EXPECT_EQ(cut(text, c.maxBytes), c.expected);
    }
    // The body-line cut: a double-byte character at byte 249 leaves 249 bytes.
    EXPECT_EQ(cut(std::string(249, 'x') + "\x82\xA0" + "tail", 250).size(), 249u);
    // Here the character fills bytes 249 and 250 exactly, so it stays and the full limit is used.
    EXPECT_EQ(cut(std::string(248, 'x') + "\x82\xA0" + "tail", 250).size(), 250u);
}

TEST(RemoveBlanks, DropsSpacesAndTabsOnly) {
    struct {
        std::string text, expected;
    } cases[] = {
        {" \t \t", ""},
        {"  ab cd\t ", "abcd"},
        {"a\x81\x40" "b", "a\x81\x40" "b"},       // the full-width space stays
        {"\x82\x20 x", "\x82\x20x"},              // 0x20 as a second byte belongs to its character
        {std::string(400, ' ') + "k" + std::string(400, 'v'), "k" + std::string(400, 'v')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(blanksRemoved(c.text), c.expected);
    }
}

// The set is read in characters too: a lone 0xA0 does not match a set holding 0x82 0xA0, and that
// pair counts once per occurrence, not once per byte.
TEST(CountInSet, CountsWholeCharacters) {
    EXPECT_EQ(tr::countInSet("", "= \t\""), 0u);
    EXPECT_EQ(tr::countInSet("a=b=c\td", "= \t\""), 3u);
    EXPECT_EQ(tr::countInSet("\x81\x40", "@"), 0u);  // second byte 0x40 is not "@"
    EXPECT_EQ(tr::countInSet("x\x82\xA0y\x82\xA0", "\x82\xA0"), 2u);
    EXPECT_EQ(tr::countInSet("\xA0", "\x82\xA0"), 0u);
    const char* text = "ab\x82=c=";
    // Compares addresses, not text: the "=" at offset 3 follows the lead byte 0x82, so the first
    // real match is at offset 5.
    EXPECT_EQ(tr::findInSet(text, "="), text + 5);  // "=" as a second byte is not found
}

// A backslash is itself a member, so backslash plus quote grows from two bytes to four. The 0x5C
// in 0x83 0x5C gets none, since an added byte there would split the character.
TEST(EscapeChars, BackslashesBeforeSingleByteMembersOnly) {
    struct {
        std::string text, expected;
    } cases[] = {
        {"\\", "\\\\"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"\x83\x5C", "\x83\x5C"},
        {"\\\"", "\\\\\\\""},
        {"", ""},
        {std::string(300, '"'), [] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "\\\"";
             return s;
         }()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(tr::escapeChars(c.text, "\\\""), c.expected);
    }
}

// Columns are counted in bytes: after "abc" a width of 8 adds five spaces, and a tab already on a
// stop adds a full eight. CR, LF and 0x01 are dropped, while 0x7F, 0x80 and 0xFD stay.
TEST(ExpandTabs, SpacesToTheNextStopAndNoControlBytes) {
    struct {
        std::string text;
        int tabWidth;
        std::string expected;
    } cases[] = {
        {"\t", 8, std::string(8, ' ')},
        {"12345678\tx", 8, "12345678" + std::string(8, ' ') + "x"},
        {"abc\tx", 8, "abc     x"},
        {"\r\n", 8, ""},
        {"a\tb\tc", 1, "a b c"},
        {"\x82\xA0\tx", 4, "\x82\xA0  x"},
        {"\x7F\x80\xFD\x01", 8, "\x7F\x80\xFD"},
        {"\x82\x09", 8, "\x82\x09"},  // a tab byte as a second byte is part of its character
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + ", tab width " + std::to_string(c.tabWidth));
        EXPECT_EQ(tr::expandTabs(c.text, c.tabWidth), c.expected);
    }
}

TEST(CharAt, CountsCharacters) {
    // Room for the longest result, two bytes and the terminator. Calls share it, so each result is
    // checked before the next call.
    char buffer[3];
    const char* text = "a\x82\xA0" "b";
    EXPECT_STREQ(tr::charAt(buffer, text, 0), "a");
    EXPECT_STREQ(tr::charAt(buffer, text, 1), "\x82\xA0");
    EXPECT_STREQ(tr::charAt(buffer, text, 2), "b");
    EXPECT_STREQ(tr::charAt(buffer, text, 3), "");
    EXPECT_STREQ(tr::charAt(buffer, text, 99), "");
    // A negative index gives the first character, whereas one past the end gives an empty string.
    EXPECT_STREQ(tr::charAt(buffer, text, -4), "a");
}

TEST(StringHelpers, UpcaseJoinSqueezeReplace) {
    char text[] = "ab\x82\x61z";  // full-width B has the second byte of an ASCII a
    EXPECT_STREQ(tr::upcaseAscii(text), "AB\x82\x61Z");
    std::string joined;
    EXPECT_EQ(tr::joinTexts(joined, "one", "two"), "onetwo");

    struct {
        std::string text, expected;
    } squeeze[] = {{"   ", ""}, {"", ""}, {"  a   b  ", "a b"}, {"a\t \tb", "a\t \tb"}, {"\x81\x40 x", "\x81\x40 x"}};
    // Not const, because squeezeSpaces shortens the row's own text in place. Only runs of spaces
    // shrink: a single space between two tabs stays.
    for (auto& c : squeeze) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        tr::squeezeSpaces(c.text.data());
        EXPECT_STREQ(c.text.c_str(), c.expected.c_str());
    }

    std::string plain = "abc";
    EXPECT_EQ(tr::replaceChars(plain, "xyz", "-"), "abc");
    std::string mixed = "a=b\x82\xA0=" + std::string(400, '=');
    // Each matching character, of one byte or two, becomes the whole replacement text; set and
    // replacement are not paired position by position.
    EXPECT_EQ(tr::replaceChars(mixed, "=\x82\xA0", "<>"), "a<>b<><>" + [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "<>";
        return s;
    }());
    std::string trail = "\x83\x3D=";  // a trail byte that equals "=" is not replaced
    EXPECT_EQ(tr::replaceChars(trail, "=", "!"), "\x83\x3D!");
}

// Seeding takes the clock's next second once; a second call leaves the generator where it is.
TEST(SeedRandom, SeedsOnce) {
    tr::seedRandom();
    std::srand(1);
    std::rand();
    // The second number of the sequence for seed 1. The replay below calls seedRandom between the
    // first and second draws, so reseeding or drawing a number there would change what comes next.
    const int expected = std::rand();
    std::srand(1);
    std::rand();
    tr::seedRandom();  // already seeded: it must not seed again
    EXPECT_EQ(std::rand(), expected);
}

}  // namespace
