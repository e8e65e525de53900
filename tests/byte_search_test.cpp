// The buffer searches against the rules they stand for, one byte at a time, with the widest
// steps the processor has and with the narrower ones: every answer must be the same wherever
// the byte that decides it stands against the steps' edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "text/byte_search.h"

namespace tr {
namespace {

// The first Ctrl-Z, or CR that no LF follows, of text; its size when none.
std::size_t firstStop(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\x1A' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) return i;
    return text.size();
}

// Runs check once with each step width.
template <class Check>
void inEachWidth(Check check) {
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide steps" : "narrow steps");
        const fuzz::StepWidth width(wide);
        check();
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
            for (std::size_t size : {1u, 31u, 64u, 200u, 300u})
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
        for (std::size_t size : {4u, 40u, 100u, 600u, 9000u})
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

}  // namespace
}  // namespace tr
