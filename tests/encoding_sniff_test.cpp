// Which beginnings of a capture look like UTF-8, and which files are looked at at all.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "test_support.h"
#include "text/encoding_sniff.h"

namespace {

using tr::test::bytes;

// "日本語" in UTF-8 and in Shift-JIS, and the UTF-8 of one emoji.
const std::string kUtf8Words = bytes("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
// The first byte, 0x93, has the form of a UTF-8 continuation byte, so this text breaks UTF-8 at
// its very start. Each character takes two bytes, so substr(0, 2) below is one whole character.
const std::string kSjisWords = bytes("\x93\xFA\x96\x7B\x8C\xEA");
const std::string kEmoji = bytes("\xF0\x9F\x98\x80");

struct Row {
    const char* note;
    std::string data;
    bool utf8;
};

// The constants joined here must stay defined above the table, since globals of one source file
// are initialised in order. Whole sequences count, not bytes: the six bytes of C3 BD three times
// pass, while the six bytes of two kanji do not. One invalid sequence turns the answer to false
// even after six good ones.
const Row kRows[] = {
    {"nothing", "", false},
    {"plain ASCII reads the same either way", "#0001 96/05/12 21:34 ID: ABC12345\r\n", false},
    {"three UTF-8 characters", "ID: " + kUtf8Words + "\r\n", true},
    {"two are not enough", "ID: " + kUtf8Words.substr(0, 6) + "\r\n", false},
    {"four-byte sequences", kEmoji + kEmoji + kEmoji, true},
    {"Shift-JIS kanji", "ID: " + kSjisWords + "\r\n", false},
    {"one Shift-JIS character spoils any amount of UTF-8", kUtf8Words + kUtf8Words + kSjisWords.substr(0, 2), false},
    {"Shift-JIS kana and signs", bytes("\x82\xA0\x82\xA2\x81\x41\x81\x42\x83\x41"), false},
    {"half-width katakana with a full-width sign", bytes("\xC3\xBD\xC3\xBD\xC3\xBD\x81\x40"), false},
    {"known limit: half-width katakana alone can pair up as UTF-8", bytes("\xC3\xBD\xC3\xBD\xC3\xBD"), true},
    {"overlong two-byte forms", bytes("\xC0\x80\xC1\xBF") + kUtf8Words, false},
    {"overlong three-byte form", kUtf8Words + bytes("\xE0\x80\x80"), false},
    {"surrogate", kUtf8Words + bytes("\xED\xA0\x80"), false},
    {"past U+10FFFF", kUtf8Words + bytes("\xF4\x90\x80\x80"), false},
    {"a byte UTF-8 never uses", kUtf8Words + bytes("\xF5\x80\x80\x80"), false},
    {"a lone continuation byte", kUtf8Words + bytes("\x80"), false},
    {"a lead byte without its continuation", bytes("\xE6\x97") + "x" + kUtf8Words, false},
    {"a sequence cut off by the end counts neither way", kUtf8Words + bytes("\xE6\x97"), true},
    {"the look ends at Ctrl-Z, as a text-mode read does", "a" + bytes("\x1A") + kUtf8Words, false},
    {"what follows Ctrl-Z is never looked at", kUtf8Words + bytes("\x1A") + kSjisWords, true},
};

TEST(EncodingSniff, ATableOfBeginnings) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(tr::looksLikeUtf8(reinterpret_cast<const unsigned char*>(row.data.data()), row.data.size()),
                  row.utf8);
    }
}

TEST(EncodingSniff, OnlyTheFirst64KiBOfARegularFileAreLookedAt) {
    tr::test::TempDir dir;
    // Exactly as long as the part looked at. In late.log the first UTF-8 byte therefore stands at
    // offset kSniffSize, just outside; in early.log the nine bytes of kUtf8Words push the
    // Shift-JIS to offset kSniffSize + 9.
    const std::string ascii(tr::kSniffSize, 'a');
    struct {
        const char* note;
        std::string name;
        std::string content;  // nothing is written for an empty name
        bool utf8;
    } cases[] = {
        {"a UTF-8 file", "utf8.log", "ID: " + kUtf8Words + "\r\n", true},
        {"UTF-8 past the first 64 KiB", "late.log", ascii + kUtf8Words, false},
        {"UTF-8 first, Shift-JIS past 64 KiB", "early.log", kUtf8Words + ascii + kSjisWords, true},
        {"an empty file", "empty.log", "", false},
        {"a missing file", "missing.log", "-", false},
        {"a directory", ".", "-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // A content of "-" means that nothing is written, which the missing file and the directory
        // need. An empty content still goes through writeFile, so the empty file is a case apart
        // from the missing one.
        if (c.content != "-") tr::test::writeFile(dir.file(c.name), c.content);
        EXPECT_EQ(tr::fileLooksLikeUtf8(dir.file(c.name).c_str()), c.utf8);
    }
    EXPECT_FALSE(tr::fileLooksLikeUtf8(nullptr));
    // A named pipe with no writer would block an ordinary open; it is declined at once.
    const std::string pipe = dir.file("pipe");
    // Must be an ASSERT: without the pipe the next check would meet a missing file, which gives
    // false as well, and would prove nothing.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(tr::fileLooksLikeUtf8(pipe.c_str()));
}

TEST(EncodingSniff, TheShiftJisExamplesAndRegressionInputsDoNotLookLikeUtf8) {
    for (const char* path : {"examples/ktbbs/MAIL.LOG", "examples/niftyserve/MAIL.LOG", "examples/vs/MAIL.LOG",
                             "examples/bigmodel/MAIL.LOG", "fuzz/regressions/whole_run/dropped_line_before_the_end_line",
                             "fuzz/regressions/whole_run/end_line_right_after_the_mark_line",
                             "fuzz/regressions/whole_run/forged_block_in_a_body",
                             "fuzz/regressions/whole_run/mark_line_last_in_the_capture"}) {
        SCOPED_TRACE(path);
        const std::string full = std::string(TR_SOURCE_DIR) + "/" + path;
        // A missing file also gives false, so without this check a renamed example would pass
        // unnoticed.
        ASSERT_TRUE(tr::test::fileExists(full));
        EXPECT_FALSE(tr::fileLooksLikeUtf8(full.c_str()));
    }
}

TEST(EncodingSniff, AByteOrderMarkIsToldApartFromUtf8Text) {
    // The mark wins over the text behind it, be that ASCII or UTF-8. The first literal is split
    // after \xBF because the C of CMDMAIL is a hex digit and would be read as part of the escape.
    const struct {
        const char* name;
        std::string bytes;
        tr::Utf8Look look;
    } cases[] = {
        {"mark before ASCII", tr::test::bytes("\xEF\xBB\xBF" "CMDMAIL=a\r\n"), tr::Utf8Look::ByteOrderMark},
        {"mark before UTF-8", tr::test::bytes("\xEF\xBB\xBF") + kUtf8Words, tr::Utf8Look::ByteOrderMark},
        {"UTF-8 alone", kUtf8Words, tr::Utf8Look::Utf8},
        {"Shift-JIS", kSjisWords, tr::Utf8Look::No},
        {"two bytes of a mark", tr::test::bytes("\xEF\xBB"), tr::Utf8Look::No},
    };
    tr::test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one file name, so each write has to replace the whole content of the row
        // before.
        tr::test::writeFile(dir.file("f"), c.bytes);
        EXPECT_EQ(tr::lookAtFile(dir.file("f").c_str()), c.look);
    }
}

}  // namespace
