/*
 * Checks conversion between full-width and half-width Shift-JIS, character-wise text helpers, file
 * deletion and naming, and the seeding of the random generator. Text cases are written as raw
 * bytes, so the results do not depend on the encoding of the source. Two small wrappers supply
 * buffers for the width conversions, and the round-trip test chains them, so a fault in either
 * direction shows there. The file tests work in temporary directories, while the naming and
 * seeding tests touch state of the whole process: the TMP variable and the C library's generator.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"
#include "text/file_helpers.h"
#include "text/string_helpers.h"
#include "text/width_mapping.h"

namespace {

// The result is read as a C string, so the unused end of the buffer is cut off. The flag is passed
// on only when the caller asks for it.
std::string half(const std::string& text, int* unchanged = nullptr) {
    std::string buffer(text.size() + 1, '\0');
    int flag = tr::toHalfWidth(buffer.data(), text.c_str());
    if (unchanged != nullptr) *unchanged = flag;
    return buffer.c_str();
}

std::string full(const std::string& text) {
    // A single byte can become a two-byte character, so the buffer has twice the length plus the
    // ending NUL.
    std::string buffer(2 * text.size() + 1, '\0');
    return tr::toFullWidth(buffer.data(), text.c_str());
}

TEST(WidthMapping, FullWidthToHalfWidth) {
    // The flag is 0 when something was converted and 1 when the text came back as it was. Voiced
    // letters have no single half-width byte, so 83 70 (pa) becomes CA (ha) and the mark is lost.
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
        // Starts at a value that is neither 0 nor 1, so a flag that was not set fails the check.
        int unchanged = -1;
        EXPECT_EQ(half(c.text, &unchanged), c.expected);
        EXPECT_EQ(unchanged, c.unchanged);
    }
}

TEST(WidthMapping, HalfWidthToFullWidth) {
    // Digits and letters keep their order within each range: "0" is 82 4F and "9", nine further,
    // is 82 58; "a" is 82 81 and "z", 25 further, is 82 9A.
    EXPECT_EQ(full(" 09AZaz"), "\x81\x40\x82\x4F\x82\x58\x82\x60\x82\x79\x82\x81\x82\x9A");
    EXPECT_EQ(full("\"'`~\\"), "\x81\x68\x81\x66\x81\x65\x81\x50\x81\x8F");
    EXPECT_EQ(full("\xA6\xA7\xAF\xB1\xB6\xDC\xDD\xDE\xDF"), "\x83\x92\x83\x40\x83\x62\x83\x41\x83\x4A\x83\x8F\x83\x93\x81\x4A\x81\x4B");
    EXPECT_EQ(full("a\tb"), "\x82\x81\t\x82\x82");  // no full form: copied as the byte it is
}

TEST(WidthMapping, EveryHalfWidthKatakanaComesBack) {
    // Every letter (not the voicing marks) goes to full width and back to itself.
    for (int b = 0xA1; b <= 0xDF; ++b) {
        const std::string one(1, static_cast<char>(b));
        // For example B1 goes to 83 41 and must come back as B1. The byte is printed in hex when
        // it fails.
        EXPECT_EQ(half(full(one)), one) << std::hex << b;
    }
    // Printable ASCII must survive the same trip, including the quotes and the backslash, whose
    // full forms lie outside the runs of letters and digits.
    for (int b = 0x20; b <= 0x7E; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(half(full(one)), one) << std::hex << b;
    }
}

TEST(FurtherHelpers, CharAtCountsCharacters) {
    // Room for one two-byte character and the ending NUL.
    char buffer[3];
    // Four bytes but three characters: the pair 82 A0 counts as one, so "b" has index 2.
    const char* text = "a\x82\xA0" "b";
    EXPECT_STREQ(tr::charAt(buffer, text, 0), "a");
    EXPECT_STREQ(tr::charAt(buffer, text, 1), "\x82\xA0");
    EXPECT_STREQ(tr::charAt(buffer, text, 2), "b");
    // An index at or past the end gives an empty text, and a negative one gives the first
    // character.
    EXPECT_STREQ(tr::charAt(buffer, text, 3), "");
    EXPECT_STREQ(tr::charAt(buffer, text, 99), "");
    EXPECT_STREQ(tr::charAt(buffer, text, -4), "a");
}

TEST(FurtherHelpers, UpcaseJoinSqueezeReplace) {
    // An array and not a literal, because the text is changed in place.
    char text[] = "ab\x82\x61z";  // full-width B has the second byte of an ASCII a
    EXPECT_STREQ(tr::upcaseAscii(text), "AB\x82\x61Z");
    std::string joined;
    EXPECT_EQ(tr::joinTexts(joined, "one", "two"), "onetwo");

    struct {
        std::string text, expected;
    } squeeze[] = {{"   ", ""}, {"", ""}, {"  a   b  ", "a b"}, {"a\t \tb", "a\t \tb"}, {"\x81\x40 x", "\x81\x40 x"}};
    for (auto& c : squeeze) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        tr::squeezeSpaces(c.text.data());
        // Compared as C strings, because shortening the text in place does not change the size the
        // std::string holds.
        EXPECT_STREQ(c.text.c_str(), c.expected.c_str());
    }

    std::string plain = "abc";
    EXPECT_EQ(tr::replaceChars(plain, "xyz", "-"), "abc");
    // The second argument is a set of characters, and each one found becomes the whole
    // replacement: "=" and the pair 82 A0 both turn into "<>". The 400 further signs make the text
    // grow from 406 to 808 bytes, so the result cannot fit in the old length.
    std::string mixed = "a=b\x82\xA0=" + std::string(400, '=');
    EXPECT_EQ(tr::replaceChars(mixed, "=\x82\xA0", "<>"), "a<>b<><>" + [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "<>";
        return s;
    }());
    std::string trail = "\x83\x3D=";  // a trail byte that equals "=" is not replaced
    EXPECT_EQ(tr::replaceChars(trail, "=", "!"), "\x83\x3D!");
}

TEST(FurtherHelpers, DeleteMatchingFilesTakesOrdinaryFilesOnly) {
    tr::test::TempDir dir;
    for (const char* name : {"A.TMP", "b.tmp", "c.log", "noext", ".hidden.tmp"}) tr::test::writeFile(dir.file(name), "x");
    std::filesystem::create_directory(dir.file("sub.tmp"));
    // The end of the search is reported as ENOENT, also after files were deleted, so this value
    // does not mean that nothing matched.
    EXPECT_EQ(tr::deleteMatchingFiles(dir.path().c_str(), "*.TMP"), ENOENT);
    EXPECT_FALSE(tr::test::fileExists(dir.file("A.TMP")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("b.tmp")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("c.log")));
    EXPECT_TRUE(tr::test::fileExists(dir.file(".hidden.tmp")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("sub.tmp")));
    EXPECT_EQ(tr::deleteMatchingFiles((dir.path() + "/").c_str(), "?.L*"), ENOENT);
    EXPECT_FALSE(tr::test::fileExists(dir.file("c.log")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("noext")));
    // The mask asks for no dot: noext is taken too.
    tr::deleteMatchingFiles(dir.path().c_str(), "*.*");
    EXPECT_FALSE(tr::test::fileExists(dir.file("noext")));
    // Only a result other than 0 is required for a directory that does not exist.
    EXPECT_NE(tr::deleteMatchingFiles(dir.file("missing").c_str(), "*.*"), 0);
}

TEST(FurtherHelpers, MakeTempNameSkipsNamesThatExist) {
    tr::test::TempDir dir;
    const char* savedTmp = std::getenv("TMP");
    // The value is copied before TMP is removed, since the environment's own text may go with it.
    std::string saved = savedTmp != nullptr ? savedTmp : "";
    unsetenv("TMP");
    std::string name;
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "TR"), dir.file("TR0.$$$"));
    tr::test::writeFile(dir.file("TR0.$$$"), "");
    tr::test::writeFile(dir.file("TR1.$$$"), "");
    // The first free number is used: 0 and 1 exist, so the name gets 2.
    EXPECT_EQ(tr::makeTempName(name, (dir.path() + "/").c_str(), "TR"), dir.file("TR2.$$$"));
    // A known quirk kept on purpose: a directory whose name ends in a backslash or a colon gets
    // no separator, as a DOS directory or drive would not; here that makes a name beside it.
    for (const char* last : {"\\", ":"}) {
        SCOPED_TRACE(last);
        const std::string odd = dir.file(std::string("odd") + last);
        ASSERT_TRUE(std::filesystem::create_directory(odd));
        EXPECT_EQ(tr::makeTempName(name, odd.c_str(), "TR"), odd + "TR0.$$$");
    }
    tr::test::TempDir tmp;
    setenv("TMP", tmp.path().c_str(), 1);
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "TR"), tmp.file("TR0.$$$"));  // TMP comes first
    // An unsuitable prefix, too long or with a dot, is answered with an empty name even though TMP
    // is set.
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "TOOLNG"), "");
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "A.B"), "");
    // An unset TMP is restored as unset and not as an empty value, so later tests see what they
    // would have seen before.
    if (savedTmp != nullptr) setenv("TMP", saved.c_str(), 1); else unsetenv("TMP");
}

TEST(FurtherHelpers, SeedRandomSeedsOnce) {
    auto start = std::chrono::steady_clock::now();
    tr::seedRandom();  // waits for the next second
    auto seeded = std::chrono::steady_clock::now();
    // The wait lasts at most until the second changes, so one second plus 100 ms of slack is
    // enough.
    EXPECT_LE(seeded - start, std::chrono::milliseconds(1100));

    // Already seeded: a second call returns at once and leaves the generator where it is.
    std::srand(1);
    std::rand();
    // This is the second number after seed 1. The sequence is then started again and seedRandom
    // called after its first number; the next one must still be this value, which a new seeding
    // would change.
    const int expected = std::rand();
    std::srand(1);
    std::rand();
    tr::seedRandom();
    // Far less than a second, so another wait for the clock would normally show.
    EXPECT_LT(std::chrono::steady_clock::now() - seeded, std::chrono::milliseconds(50));
    EXPECT_EQ(std::rand(), expected);
}

}  // namespace
