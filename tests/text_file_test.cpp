/*
 * Runs TextFile against real files in a temporary directory and checks both what its calls return
 * and what the file holds afterwards. Many results come in two parts: a call gives a value or a
 * null pointer, and error() tells the reasons apart, so the tests read both after a step. Files
 * are written and compared as raw bytes, which shows where text mode adds or drops a CR. A file is
 * closed before its bytes are compared, since writes may still be buffered.
 */
#include "text/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace {

using tr::test::readFile;
using tr::test::writeFile;

TEST(TextFile, OpeningReportsThroughTheErrorFlag) {
    tr::test::TempDir dir;
    {
        tr::TextFile missing(dir.file("none").c_str(), "rt");
        EXPECT_EQ(missing.error(), 1);
    }
    tr::TextFile noPath(nullptr, "rt");
    EXPECT_EQ(noPath.error(), 1);
    tr::TextFile created(dir.file("new").c_str(), "a+t");
    EXPECT_EQ(created.error(), 0);
    EXPECT_TRUE(tr::test::fileExists(dir.file("new")));
}

TEST(TextFile, LineLimitCountsExistingLinesAndRefusesPastIt) {
    tr::test::TempDir dir;
    const std::string path = dir.file("f");
    writeFile(path, "one\r\ntwo\r\n");
    tr::TextFile file(path.c_str(), "a+t", 3);
    EXPECT_EQ(file.lineCount(), 2);
    // Two lines are below the limit of 3, so the whole text goes in and the count ends at 4, past
    // the limit.
    EXPECT_EQ(file.writeText("three\nfour\n"), 0);  // tested once, before writing
    EXPECT_EQ(file.error(), 0);
    EXPECT_EQ(file.lineCount(), 4);
    // A text refused for the limit still returns 0; error() and the unchanged count are what show
    // it.
    EXPECT_EQ(file.writeText("five\n"), 0);
    EXPECT_EQ(file.error(), 1);
    EXPECT_EQ(file.lineCount(), 4);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readFile(path), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST(TextFile, CountingPassReadsInPiecesOf499Bytes) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), std::string(1000, 'x') + "\n");
    tr::TextFile file(dir.file("f").c_str(), "rt", 10);
    // The file has one line of 1001 bytes, read as 499, 499 and 3. Each piece counts as a line,
    // hence 3.
    EXPECT_EQ(file.lineCount(), 3);
    // A mode that empties the file does so in the counting pass already.
    tr::TextFile emptied(dir.file("f").c_str(), "wt", 10);
    EXPECT_EQ(emptied.lineCount(), 0);
}

TEST(TextFile, WriteTextCountsNewlinesAndNeverRefusesWithoutALimit) {
    tr::test::TempDir dir;
    tr::TextFile file(dir.file("f").c_str(), "wt");
    // An empty text is a success that adds no line.
    EXPECT_EQ(file.writeText(""), 0);
    EXPECT_EQ(file.error(), 0);
    EXPECT_EQ(file.lineCount(), 0);
    EXPECT_EQ(file.writeText("a\n\nb\n"), 0);
    EXPECT_EQ(file.lineCount(), 3);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(file.writeText("x\n"), 0);
    EXPECT_EQ(file.error(), 0);
}

TEST(TextFile, WriteTextOnAFileOpenedForReadingOnlyIsRejectedAndReadingGoesOn) {
    tr::test::TempDir dir;
    const std::string path = dir.file("f");
    struct {
        const char* mode;
        int result;
        int error;
        // In "r+t" the write lands where reading stopped, after the 5 bytes of the first line.
        // "new\n" becomes 5 bytes with its CR and covers "two\r\n" exactly.
        const char* fileAfter;
    } cases[] = {
        {"rt", 1, 1, "one\r\ntwo\r\n"},
        {"rb", 1, 1, "one\r\ntwo\r\n"},
        {"r+t", 0, 0, "one\r\nnew\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        writeFile(path, "one\r\ntwo\r\n");
        std::string rest;
        {
            tr::TextFile file(path.c_str(), c.mode, 5);
            char line[16];
            ASSERT_NE(file.readLine(line, sizeof line), nullptr);
            EXPECT_EQ(file.writeText("new\n"), c.result);
            EXPECT_EQ(file.error(), c.error);
            // The counting pass found 2 lines. An accepted text (result 0) makes 3, a rejected one
            // (result 1) leaves 2.
            EXPECT_EQ(file.lineCount(), 2 + 1 - c.result);  // a rejected text is not counted
            if (c.result == 1) {
                // The stream stays good: the next line is read as if nothing had been tried.
                ASSERT_NE(file.readLine(line, sizeof line), nullptr);
                rest = line;
                EXPECT_EQ(file.readLine(line, sizeof line), nullptr);
                EXPECT_FALSE(file.stream().failed());
            }
            EXPECT_TRUE(file.close());
        }
        EXPECT_EQ(readFile(path), c.fileAfter);
        if (c.result == 1) {
            // Binary mode keeps the CR that text mode drops.
            EXPECT_EQ(rest, std::string(c.mode) == "rb" ? "two\r\n" : "two\n");
        }
    }
}

TEST(TextFile, ReadLineUntilStopsAtThePrefix) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), "abc\nabcdef\nxyz\n");
    tr::TextFile file(dir.file("f").c_str(), "rt");
    char line[64];
    // Null means either that a line with the prefix was reached or that the file ended; error()
    // stays 0 for the first and is 1 for the second. "abcdef" stops the reading too, as just 3
    // bytes are compared.
    EXPECT_EQ(file.readLineUntil(line, 64, "abc", 3), nullptr);
    EXPECT_EQ(file.error(), 0);
    EXPECT_EQ(file.readLineUntil(line, 64, "abc", 3), nullptr);
    EXPECT_EQ(file.error(), 0);
    EXPECT_NE(file.readLineUntil(line, 64, "abc", 3), nullptr);
    EXPECT_STREQ(line, "xyz\n");
    EXPECT_EQ(file.readLineUntil(line, 64, "abc", 3), nullptr);
    EXPECT_EQ(file.error(), 1);
}

TEST(TextFile, ReadFoldedDeliversPiecesOfTheWidth) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), std::string(25, 'p') + "\r\n" + std::string(10, 'q') + "\r\n\r\n\tx\r\n");
    tr::TextFile file(dir.file("f").c_str(), "rt");
    // Ten characters and the final NUL.
    char piece[11];
    // The 25 p's come as 10, 10 and 5. A line of exactly the width gives one piece with no empty
    // one after it, an empty line gives an empty piece, and the tab becomes 8 blanks.
    const std::string expected[] = {std::string(10, 'p'), std::string(10, 'p'), "ppppp",
                                    std::string(10, 'q'), "", "        x"};
    for (const std::string& e : expected) {
        SCOPED_TRACE(e);
        ASSERT_NE(file.readFolded(piece, 10, 8), nullptr);
        EXPECT_EQ(piece, e);
    }
    EXPECT_EQ(file.readFolded(piece, 10, 8), nullptr);
    EXPECT_EQ(file.error(), 1);
}

TEST(TextFile, SuspendAndResumeInAReadMode) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
    tr::TextFile file(dir.file("f").c_str(), "rt");
    char line[16];
    file.readLine(line, 16);
    long long afterFirst = file.position();
    EXPECT_EQ(afterFirst, 4);
    file.readLine(line, 16);
    file.readLine(line, 16);
    long long saved = file.suspend();
    // Three lines of 4 bytes, CR included, put the offset at 12. A second suspend returns the same
    // offset, and position() is -1 until the file is resumed.
    EXPECT_EQ(saved, 12);
    EXPECT_EQ(file.suspend(), saved);
    EXPECT_EQ(file.position(), -1);
    // -1 goes on at the saved offset, here line four; any other value used here is an offset to go
    // to, so 4 leads back to line two.
    file.resume(-1);
    EXPECT_STREQ(file.readLine(line, 16), "l4\n");
    file.suspend();
    file.resume(afterFirst);
    EXPECT_STREQ(file.readLine(line, 16), "l2\n");
}

TEST(TextFile, SuspendInAWriteModeReopensForAppending) {
    tr::test::TempDir dir;
    const std::string path = dir.file("f");
    tr::TextFile file(path.c_str(), "wt");
    file.writeText("before\n");
    // A write mode has no offset to return, so -2 stands in its place. Reopening must append:
    // opening with "wt" again would empty the file and lose "before".
    EXPECT_EQ(file.suspend(), -2);
    EXPECT_EQ(file.position(), -1);
    file.resume(-1);
    EXPECT_EQ(file.error(), 0);
    file.writeText("after\n");
    EXPECT_EQ(file.position(), -2);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(readFile(path), "before\r\nafter\r\n");
}

TEST(TextFile, FailedResumeStaysSuspended) {
    tr::test::TempDir dir;
    const std::string path = dir.file("f");
    writeFile(path, "a\r\nb\r\n");
    tr::TextFile file(path.c_str(), "rt");
    char line[16];
    file.readLine(line, 16);
    file.suspend();
    // With the file moved away the reopening fails, but the saved place must survive it. Once the
    // name is back, a second resume clears the error and reads on at the second line.
    std::rename(path.c_str(), dir.file("g").c_str());
    file.resume(-1);
    EXPECT_EQ(file.error(), 1);
    EXPECT_EQ(file.position(), -1);
    std::rename(dir.file("g").c_str(), path.c_str());
    file.resume(-1);
    EXPECT_EQ(file.error(), 0);
    EXPECT_STREQ(file.readLine(line, 16), "b\n");
}

}  // namespace
