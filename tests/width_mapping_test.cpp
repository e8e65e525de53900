#include "text/width_mapping.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string half(const std::string& text, int* unchanged = nullptr) {
    std::string buffer(text.size() + 1, '\0');
    int flag = tr::toHalfWidth(buffer.data(), text.c_str());
    if (unchanged != nullptr) *unchanged = flag;
    return buffer.c_str();
}

std::string full(const std::string& text) {
    std::string buffer(2 * text.size() + 1, '\0');
    return tr::toFullWidth(buffer.data(), text.c_str());
}

TEST(WidthMapping, FullWidthToHalfWidth) {
    struct {
        std::string text, expected;
        int unchanged;
    } cases[] = {
        {"\x82\x60\x82\x81\x82\x4F\x81\x40\x81\x49\x81\x8F", "Aa0 !\\", 0},  // full-width ASCII
        {"\x83\x4B", "\xB6", 0},                                              // ga loses its mark
        {"\x83\x70\x83\x94", "\xCA\xB3", 0},                                  // pa, vu
        {"\x83\x40\x83\x62\x83\x83", "\xA7\xAF\xAC", 0},                      // small letters
        {"\x83\x8E\x83\x90\x83\x91\x83\x95\x83\x96", "\xDC\xB2\xB4\xB6\xB9", 0},  // no half form
        {"\x82\x9F\x82\xA9\x82\xDD\x82\xDE\x82\xF1", "\xA7\xB6\xD0\xD1\xDD", 0},  // hiragana
        {"\x81\x42\x81\x75\x81\x76\x81\x41\x81\x45\x81\x5B\x81\x4A\x81\x4B", "\xA1\xA2\xA3\xA4\xA5\xB0\xDE\xDF", 0},
        {"a\x8A\xBF" "b", "a\x8A\xBF" "b", 1},  // a kanji stays
        {"\x83\x7F", "\x83\x7F", 1},           // 0x837F is no character
        {"\x83\x97", "\x83\x97", 1},           // above the katakana
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        int unchanged = -1;
        EXPECT_EQ(half(c.text, &unchanged), c.expected);
        EXPECT_EQ(unchanged, c.unchanged);
    }
}

TEST(WidthMapping, HalfWidthToFullWidth) {
    EXPECT_EQ(full(" 09AZaz"), "\x81\x40\x82\x4F\x82\x58\x82\x60\x82\x79\x82\x81\x82\x9A");
    EXPECT_EQ(full("\"'`~\\"), "\x81\x68\x81\x66\x81\x65\x81\x50\x81\x8F");
    EXPECT_EQ(full("\xA6\xA7\xAF\xB1\xB6\xDC\xDD\xDE\xDF"), "\x83\x92\x83\x40\x83\x62\x83\x41\x83\x4A\x83\x8F\x83\x93\x81\x4A\x81\x4B");
    EXPECT_EQ(full("a\tb"), "\x82\x81\t\x82\x82");  // no full form: copied as the byte it is
}

TEST(WidthMapping, EveryHalfWidthKatakanaComesBack) {
    // Every letter (not the voicing marks) goes to full width and back to itself.
    for (int b = 0xA1; b <= 0xDF; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(half(full(one)), one) << std::hex << b;
    }
    for (int b = 0x20; b <= 0x7E; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(half(full(one)), one) << std::hex << b;
    }
}

}  // namespace
