// The buffer searches against the rules they stand for, one byte at a time: every answer must be
// the same wherever the byte that decides it stands against the vector steps' edges, with the
// widest steps and with the narrower ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "text/byte_search.h"

namespace tr {
namespace {

// The first Ctrl-Z, or CR that no LF follows, of text; its size when none.
std::size_t firstStop(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\x1A' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) return i;
    return text.size();
}

// Runs check once with each step width of the searches the processor has.
template <class Check>
void inEachWidth(Check check) {
    for (int width : {64, 32, 16}) {
        if (width > widestSteps()) continue;
        SCOPED_TRACE(std::to_string(width) + "-byte steps");
        const int before = useSteps(width);
        check();
        useSteps(before);
    }
}

// The search that also stops at a NUL must find the first of both, and the one that does not
// must pass over a NUL.
TEST(ByteSearch, TextStopIsTheFirstCtrlZOrLoneCr) {
    struct Case {
        const char* note;
        std::string stop;  // placed at each offset of a text of CR LF lines
    } cases[] = {
        {"Ctrl-Z", "\x1A"},
        {"CR before a letter", "\rx"},
        {"CR before a CR LF", "\r\r\n"},
        {"CR ending the range", "\r"},
        {"Ctrl-Z after a CR", "\r\x1A"},
        {"NUL", std::string(1, '\0')},
        {"NUL before a Ctrl-Z", std::string("\0x\x1A", 3)},
        {"CR before a NUL", std::string("\r\0", 2)},
    };
    inEachWidth([&] {
        for (const Case& c : cases)
            for (std::size_t size : {1u, 31u, 64u, 129u, 200u, 300u})
                for (std::size_t at = 0; at + c.stop.size() <= size; ++at) {
                    std::string text;
                    while (text.size() < size) text += "abcdefghijkl\r\n";
                    text.resize(size);
                    if (!text.empty() && text.back() == '\r') text.back() = 'm';
                    text.replace(at, c.stop.size(), c.stop);
                    SCOPED_TRACE(std::string(c.note) + " at " + std::to_string(at) + " of " + std::to_string(size));
                    const char* const end = text.data() + text.size();
                    EXPECT_EQ(findTextStop(text.data(), end) - text.data(), static_cast<long>(firstStop(text)));
                    EXPECT_EQ(findTextStopOrNul(text.data(), end) - text.data(),
                              static_cast<long>(std::min(firstStop(text), text.find('\0'))));
                }
    });
}

TEST(ByteSearch, ClueIsFoundWithTheNewlinesBeforeIt) {
    const std::string_view clue = "(END)";
    inEachWidth([&] {
        for (std::size_t size : {4u, 40u, 100u, 600u, 9000u, 20000u})
            for (std::size_t at = 0; at < size; at += at < 140 ? 1 : 97) {
                // Lines of six to twenty-two bytes: runs of the clue's first or last byte, and a
                // decoy that has both with another byte between them.
                std::string text;
                for (std::size_t n = 0; text.size() < size; ++n)
                    text += std::string(n % 17, n % 5 == 0 ? '(' : ')') + "(EXD)\n";
                text.resize(size);
                if (at + clue.size() <= size) text.replace(at, clue.size(), clue);
                const std::size_t want = text.find(clue);
                const auto before = static_cast<long>(want == std::string::npos ? size : want);
                std::size_t newlines = 0;
                const char* hit = findClue(text.data(), text.data() + size, clue, newlines);
                SCOPED_TRACE("clue at " + std::to_string(at) + " of " + std::to_string(size));
                EXPECT_EQ(hit == nullptr ? std::string::npos : static_cast<std::size_t>(hit - text.data()), want);
                EXPECT_EQ(newlines, static_cast<std::size_t>(std::count(text.begin(), text.begin() + before, '\n')));
            }
    });
}

// Just after the last newline before at, never before from.
TEST(ByteSearch, LineStartIsAfterTheNewlineBefore) {
    const std::string text = "ab\ncd\n\nefghijklmnopqrstuvwxyz0123456789";
    const struct {
        std::size_t from, at, start;
        const char* note;
    } cases[] = {
        {0, 5, 3, "inside a line"},
        {0, 3, 3, "at is a line's start"},
        {0, 2, 0, "the first line"},
        {4, 5, 4, "not before from"},
        {0, 7, 7, "after an empty line"},
        {0, 6, 6, "at an empty line"},
        {0, text.size(), 7, "a long last line"},
        {0, 0, 0, "nothing before at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(lineStartBefore(text.data() + c.from, text.data() + c.at) - text.data(), static_cast<long>(c.start));
    }
    // One newline at each place of a long line, against every at after it: the search steps back
    // sixteen bytes at a time.
    for (std::size_t newline = 0; newline < 70; ++newline) {
        std::string line(80, 'x');
        line[newline] = '\n';
        for (std::size_t at = 0; at <= line.size(); ++at) {
            const std::size_t start = at > newline ? newline + 1 : 0;
            ASSERT_EQ(lineStartBefore(line.data(), line.data() + at) - line.data(), static_cast<long>(start))
                << "newline at " << newline << ", at " << at;
        }
    }
}

// Every length up to three words, with one byte changed at each place in turn.
TEST(ByteSearch, SameBytesTellsEveryDifferentByte) {
    const std::string a = "\x8C\x8F\x96\xBC: THORNREACH (END)";
    for (std::size_t size = 0; size <= a.size(); ++size) {
        EXPECT_TRUE(sameBytes(a.data(), a.data(), size)) << size;
        for (std::size_t at = 0; at < a.size(); ++at) {  // a byte past size has no say
            std::string b = a;
            b[at] = static_cast<char>(b[at] ^ 0x40);
            EXPECT_EQ(sameBytes(a.data(), b.data(), size), at >= size) << size << " " << at;
        }
    }
}

// A newline and a mark at each place of a range that ends at each size in turn: the mark counts
// before the newline only, wherever the two stand against the sixteen-byte steps and the tail.
TEST(ByteSearch, NewlineSearchTellsAMarkBeforeTheNewline) {
    constexpr std::size_t kSize = 40;
    constexpr std::size_t kNone = kSize;
    for (std::size_t size = 0; size <= kSize; ++size) {
        for (std::size_t newline = 0; newline <= size; ++newline) {
            for (std::size_t mark = 0; mark <= size; ++mark) {
                if (mark == newline && mark < size) continue;
                std::string text(kSize + 2, 'x');
                text[kSize] = '\n';  // past the range: never found
                text[kSize + 1] = '(';
                if (newline < size) text[newline] = '\n';
                if (mark < size) text[mark] = '(';
                bool marked = false;
                const char* found = findNewlineNoting(text.data(), size, '(', marked);
                const std::size_t end = newline < size ? newline : kNone;
                ASSERT_EQ(found == nullptr ? kNone : static_cast<std::size_t>(found - text.data()), end)
                    << "size " << size << ", newline " << newline << ", mark " << mark;
                ASSERT_EQ(marked, mark < std::min(newline, size))
                    << "size " << size << ", newline " << newline << ", mark " << mark;
            }
        }
    }
}

// Every size up to past the widest inline step, between bytes that must stay as they were.
TEST(ByteSearch, CopyBytesCopiesExactlyItsBytes) {
    const std::string from = "\x8C\x8F\x96\xBC: THORNREACH (END) MOVE 12 34 56 ATTACK";
    for (std::size_t size = 0; size <= from.size(); ++size) {
        std::string to(from.size() + 2, '#');
        copyBytes(to.data() + 1, from.data(), size);
        std::string expected(from.size() + 2, '#');
        expected.replace(1, size, from, 0, size);
        EXPECT_EQ(to, expected) << size;
    }
}

}  // namespace
}  // namespace tr
