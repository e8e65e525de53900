// The scan passes over the lines that cannot hold a format's clue without reading them. These
// tests hold it to the plain reader on texts larger than the stream's buffer, where the
// lines that need care (a clue across a buffer's end or a 254-byte cut, a lone CR inside a
// clue, a Ctrl-Z) can stand anywhere.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "test_support.h"
#include "text/text_stream.h"

namespace tr {
namespace {

constexpr std::size_t kBuffer = TextStream::kReadSize;
constexpr int kMailReadSize = 255;  // the scan's reads
constexpr char kClue[] = "(END)";

// Filler lines up to offset, then line; the filler's last line is cut to land exactly.
std::string lineAt(std::size_t offset, const std::string& line) {
    std::string text;
    while (text.size() + 40 < offset) text += std::string(37, 'a') + "\r\n";
    text += std::string(offset - text.size() - 2, 'b') + "\r\n";
    return text + line;
}

TEST(SkippingReader, MeetsEveryPieceThatHoldsTheClue) {
    struct Case {
        const char* note;
        std::string raw;
    };
    std::vector<Case> cases;
    for (int shift = -7; shift <= 7; ++shift) {
        const std::size_t at = kBuffer + static_cast<std::size_t>(shift);
        cases.push_back({"clue across the buffer's end", lineAt(at, "== (END)\r\nnext\r\n")});
        cases.push_back({"clue line ends at the buffer's end", lineAt(at - 10, "== (END)\r\nnext\r\n")});
        cases.push_back({"lone CR inside the clue", lineAt(at, "(EN\rD)\r\nnext\r\n")});
        cases.push_back({"CR before the clue, LF after the buffer's end", lineAt(at - 8, "x(END)\r\r\nnext\r\n")});
        cases.push_back({"Ctrl-Z after the clue", lineAt(at, "(END)\r\n\x1A\x1A")});
        cases.push_back({"Ctrl-Z inside the clue", lineAt(at, "(EN\x1A" "D)\r\n")});
        cases.push_back({"clue line after a Ctrl-Z", lineAt(at, "x\x1A\r\n(END)\r\n")});
        cases.push_back({"NUL before the clue", lineAt(at, std::string("a\0b(END)\r\n", 10))});
    }
    for (std::size_t cut : {kMailReadSize - 1, 2 * (kMailReadSize - 1)})
        for (int shift = -6; shift <= 2; ++shift) {
            std::string line(cut + static_cast<std::size_t>(shift + 6), 'c');
            line.replace(cut + static_cast<std::size_t>(shift), 5, kClue);
            cases.push_back({"clue at a 254-byte cut", lineAt(1000, line + "\r\n") + "tail\r\n"});
            cases.push_back({"long clue line across the buffer's end", lineAt(kBuffer - 300, line + "\r\n")});
        }
    cases.push_back({"no line end at all", std::string(3 * kBuffer, 'd') + kClue});
    std::string sameColumn;  // every newline sixteen bytes after the last: counted in one column
    while (sameColumn.size() < 2 * kBuffer) sameColumn += std::string(14, 'e') + "\r\n";
    cases.push_back({"sixteen-byte lines", sameColumn + "(END)\r\n" + sameColumn.substr(0, 4000)});
    cases.push_back({"LF line ends", "(END)\nx\n(END)\n\n(END)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        for (int size : {kMailReadSize, 260, 250, 2}) fuzz::checkSkippingReader(c.raw, size, kClue);
    }
}

// Captures of a few hundred kilobytes whose mails are built of the host's lines and of lines
// that sit on every edge the skipping has: each run must equal one that tests every line.
class CaptureWriter {
public:
    CaptureWriter(int host, unsigned seed) : host_(host), random_(seed) {}

    std::string capture(std::size_t bytes) {
        while (text_.size() < bytes) mail();
        if (pick(4) == 0) text_ += "\x1A\x1A";
        return text_;
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(random_() % n); }

    std::string senderId() {
        static const char* const ids[] = {"TR000666", "TR000123", "GAA9QQ", "BM000666", "VS066601", "TR/00001"};
        return ids[pick(6)];
    }

    // A line end, mostly CR LF; some are LF alone or CR CR LF, and some lines hold a lone CR.
    void line(std::string text) {
        switch (pick(20)) {
        case 0: text += "\n"; break;
        case 1: text += "\r\r\n"; break;
        case 2: text = tr::test::joined(text.substr(0, text.size() / 2), "\r", text.substr(text.size() / 2), "\r\n"); break;
        default: text += "\r\n";
        }
        text_ += text;
    }

    std::string pad(std::string text, std::size_t width) {
        text.resize(width, ' ');
        return text;
    }

    void header(const std::string& id) {
        switch (host_) {
        case 0: line("\x81\xA1No.0001 96/05/12 21:34 " + id + " \x8E\x52\x93\x63"); break;
        case 1: line(pad("01 \x8E\x52\x93\x63", 22) + pad(id, 8) + std::string(10, ' ') + "96/05/12 21:34"); break;
        case 2: line(pad("No.0001 96/05/12 21:34 From \x8E\x52\x93\x63", 52) + id); break;
        default: line("=== MAIL 0001 ===");
        }
    }

    void head(const std::string& id, bool command) {
        switch (host_) {
        case 0:
            line("\x8D\xB7\x8F\x6F\x90\x6C: x");
            line("\x88\xB6\x90\xE6  : GM");
            line(std::string(60, '-'));
            line(command ? "\x8C\x8F\x96\xBC: THORNREACH" : "\x8C\x8F\x96\xBC: chat");
            break;
        case 1: line(command ? "    \x91\xE8\x96\xBC\x81\x46THORNREACH" : "    \x91\xE8\x96\xBC\x81\x46x"); break;
        case 2: line(command ? "Subject: THORNREACH 12" : "Subject: lunch"); break;
        default: line(pad("\x8D\xB7\x8F\x6F\x90\x6C: x", 25) + id + (command ? " [THORNREACH]" : " [chat]"));
        }
    }

    std::string endLine() {
        switch (host_) {
        case 0: return "==================== (END)";
        case 1:
            return "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  2:\x95\xDB\x91\xB6  3:\x95\xD4\x90\x4D  "
                   "4:\x95\xD4\x90\x4D\x81\x7B\x8D\xED\x8F\x9C  5:\x93\x5D\x91\x97  "
                   "6:\x93\x5D\x91\x97\x81\x7B\x8D\xED\x8F\x9C  E:\x8F\x49\x97\xB9)";
        case 2: return "--- end of mail ---";
        default: return "=== END OF MAIL ===";
        }
    }

    // A body line: words, a marker, or a long line holding an end or header line's text
    // around a 254-byte cut.
    void bodyLine() {
        switch (pick(12)) {
        case 0: {
            std::string text(200 + pick(400), 'w');
            std::string inside = pick(2) == 0 ? endLine() : lastHeader();
            std::size_t at = std::min<std::size_t>(text.size(), 250 + pick(10) + 254 * pick(2));
            text.insert(at, inside);
            line(text);
            break;
        }
        case 1: line(pick(2) == 0 ? "Start.Parameter" : "End.Parameter"); break;
        case 2: line(std::string("a\0(END)", 7)); break;
        case 3: line("MOVE 12 " + endLine() + " 34"); break;
        default: line("MOVE 12 34 \x96\x6B\x82\xCC\x8D\xD4");
        }
    }

    std::string lastHeader() {
        std::string keep = text_;
        header("TR000123");
        std::string line = text_.substr(keep.size());
        text_ = keep;
        return line.substr(0, line.find_first_of("\r\n"));
    }

    void mail() {
        const std::string id = senderId();
        header(id);
        head(id, pick(3) != 0);
        for (unsigned n = pick(12); n > 0; --n) bodyLine();
        line(endLine());
        if (host_ == 1) line("1");
    }

    int host_;
    std::mt19937 random_;
    std::string text_;
};

TEST(SkippingScan, RunsAsIfEveryLineWereTested) {
    for (int host = 0; host < 4; ++host)
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("host " + std::to_string(host) + ", seed " + std::to_string(seed));
            std::string data(1, static_cast<char>(host));
            data += CaptureWriter(host, seed).capture(3 * kBuffer + 1000 * seed);
            fuzz::checkWholeRun(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        }
}

}  // namespace
}  // namespace tr
