#include "text/text_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "test_support.h"

namespace {

using tr::test::readFile;
using tr::test::writeFile;

// fgets into buffer, as the readers that keep a copy read.
bool getLine(tr::TextStream& stream, char* buffer, std::size_t size) {
    std::size_t length;
    return stream.getLine(buffer, size, length);
}

// A whole line of any length, newline kept, NUL bytes too.
bool getWholeLine(tr::TextStream& stream, std::string& line) {
    line.clear();
    tr::LinePiece piece;
    while (stream.readLine(1 << 20, piece)) {
        line.append(piece.text.data(), piece.length);
        if (piece.ended) {
            line += '\n';
            return true;
        }
    }
    return !line.empty();
}

std::vector<std::string> readLines(const std::string& path, std::size_t size, const char* mode = "rt") {
    tr::TextStream stream;
    EXPECT_TRUE(stream.open(path.c_str(), mode));
    std::vector<std::string> lines;
    std::string buffer(size, '\0');
    while (getLine(stream, buffer.data(), size)) lines.emplace_back(buffer.c_str());
    return lines;
}

TEST(TextStream, TextReadingDropsCrAndStopsAtCtrlZ) {
    tr::test::TempDir dir;
    struct {
        std::string bytes;
        std::vector<std::string> lines;
        const char* note;
    } cases[] = {
        {"a\r\nb\r\n", {"a\n", "b\n"}, "CR LF becomes a newline"},
        {"a\rb\r\r\nc", {"ab\n", "c"}, "every CR goes, wherever it stands"},
        {"a\nb\x1A" "c\nd\n", {"a\n", "b"}, "Ctrl-Z ends the file"},
        {"\x1A" "abc", {}, "nothing after a leading Ctrl-Z"},
        {"no newline", {"no newline"}, "an unterminated last line"},
        {"", {}, "an empty file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        writeFile(dir.file("f"), c.bytes);
        EXPECT_EQ(readLines(dir.file("f"), 255), c.lines);
    }
}

TEST(TextStream, BinaryModeKeepsEveryByte) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), "a\r\n\x1A" "b");
    EXPECT_EQ(readLines(dir.file("f"), 255, "rb"), (std::vector<std::string>{"a\r\n", "\x1A" "b"}));
}

TEST(TextStream, LinesAreBoundedLikeFgets) {
    tr::test::TempDir dir;
    // 300 bytes and a newline with a 255-byte buffer: 254 bytes, then 46 with the newline.
    writeFile(dir.file("f"), std::string(300, 'x') + "\r\n" + "abc\r\n");
    auto lines = readLines(dir.file("f"), 255);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(254, 'x'));
    EXPECT_EQ(lines[1], std::string(46, 'x') + "\n");
    EXPECT_EQ(lines[2], "abc\n");
    // A line that fills the buffer exactly with its newline comes in one read.
    writeFile(dir.file("g"), std::string(253, 'y') + "\r\n");
    EXPECT_EQ(readLines(dir.file("g"), 255), (std::vector<std::string>{std::string(253, 'y') + "\n"}));
}

TEST(TextStream, ReadsLinesAcrossBufferBoundaries) {
    tr::test::TempDir dir;
    std::string bytes, expected;
    for (int i = 0; i < 20000; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 37), '.');
        bytes += line + "\r\n";
        expected += line + "\n";
    }
    writeFile(dir.file("f"), bytes);
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
    std::string all, line;
    while (getWholeLine(stream, line)) all += line;
    EXPECT_EQ(all, expected);
}

// The reader finds each buffer's CR bytes and Ctrl-Z once; every CR without its LF, and the
// bytes around the edge of the stream's buffer, must still follow the plain rule. Each capture is read
// with several buffer sizes and compared with the reader's model.
TEST(TextStream, CrAndCtrlZRulesHoldAtTheBufferEdge) {
    constexpr std::size_t kEdge = tr::TextStream::kReadSize;
    auto around = [](std::size_t at, const std::string& bytes) {
        std::string capture;
        for (int i = 0; capture.size() < at; ++i) capture += "line " + std::to_string(i) + "\r\n";
        capture.resize(at, 'x');
        return capture + bytes + "tail\r\nend\r\n";
    };
    struct {
        std::string capture;
        const char* note;
    } cases[] = {
        {around(kEdge - 1, "\r\n"), "CR last in the buffer, its LF first in the next"},
        {around(kEdge - 1, "\rz\r\n"), "a lone CR last in the buffer"},
        {around(kEdge - 2, "\r\r\n"), "two CRs before the edge"},
        {around(kEdge - 5, "a\rb\r\nc\n\r"), "lone CRs just before the edge and a CR after an LF"},
        {around(kEdge + 7, "a\x1A" "b\r\n"), "a Ctrl-Z in the second buffer"},
        {around(kEdge - 1, "\x1A\r\n"), "a Ctrl-Z first in the second buffer"},
        {around(100, "\r\r\r\n\n\rq\n"), "CR runs in the first buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        for (int size : {0, 7, 30, 63}) {  // buffers of 2, 9, 32 and 65 bytes
            std::string input = static_cast<char>(size) + c.capture;
            tr::fuzz::checkTextReader(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
    }
}

TEST(TextStream, WholeLineReadKeepsNulBytesAndAnyLength) {
    tr::test::TempDir dir;
    std::string longLine(tr::TextStream::kReadSize * 3 / 2, 'k');  // across a refill
    writeFile(dir.file("f"), std::string("a\0b\r\n", 5) + longLine);
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
    std::string line;
    ASSERT_TRUE(getWholeLine(stream, line));
    EXPECT_EQ(line, std::string("a\0b\n", 4));
    ASSERT_TRUE(getWholeLine(stream, line));
    EXPECT_EQ(line, longLine);
    EXPECT_FALSE(getWholeLine(stream, line));
}

// A read limit is the end of the file for the reader: a capture that grows while it is read is
// read as long as it was at the open. The piece before a limit inside a line has no newline, a
// CR LF cut by it is a lone CR, and what lies behind it (a Ctrl-Z's text too) is never read.
TEST(TextStream, AReadLimitEndsTheFileThereAlsoInsideALine) {
    tr::test::TempDir dir;
    const long long inSecond = tr::TextStream::kReadSize + 464;  // a limit in the second buffer
    std::string big;  // lines across the buffer's edge
    for (int i = 0; big.size() < tr::TextStream::kReadSize + 4464; ++i) big += "line " + std::to_string(i) + "\r\n";
    std::string bigText = big.substr(0, inSecond);
    for (std::size_t cr; (cr = bigText.find('\r')) != std::string::npos;) bigText.erase(cr, 1);
    struct {
        std::string bytes;
        long long limit;
        std::string text;  // the pieces read, each ended one with its newline
        bool restIsEnd;
        const char* note;
    } cases[] = {
        {"ab\r\ncd\r\nef\r\n", 4, "ab\n", true, "at a line's end"},
        {"ab\r\ncd\r\nef\r\n", 5, "ab\nc", true, "inside a line: a piece without its newline"},
        {"ab\r\ncd\r\n", 3, "ab", true, "between CR and LF"},
        {"ab\r\ncd\r\n", 0, "", true, "nothing at all"},
        {"ab\r\ncd\r\n", 100, "ab\ncd\n", true, "beyond the file's end"},
        {"ab\r\n\x1A" "MORE\r\n", 5, "ab\n", true, "a Ctrl-Z's text behind the limit is not read"},
        {"ab\r\n\x1A" "MORE\r\n", -1, "ab\n", false, "without a limit it is text behind a Ctrl-Z"},
        {big, inSecond, bigText, true, "in the second buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        writeFile(dir.file("f"), c.bytes);
        tr::TextStream stream;
        ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
        stream.setReadLimit(c.limit);
        std::string text, line;
        while (getWholeLine(stream, line)) text += line;
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(stream.restIsEndOfText(), c.restIsEnd);
        EXPECT_FALSE(stream.failed());
        const auto size = static_cast<long long>(c.bytes.size());
        EXPECT_EQ(stream.bytesRead(), c.limit < 0 ? size : std::min(c.limit, size));
    }
    // The clue search stops at the limit too: a header line behind it is not found.
    writeFile(dir.file("g"), "one\r\ntwo\r\nHEAD\r\n");
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("g").c_str(), "rt"));
    stream.setReadLimit(10);
    EXPECT_EQ(stream.skipLinesWithout("HEAD", 254), 2u);
    tr::LinePiece piece;
    EXPECT_FALSE(stream.readLine(254, piece));
}

TEST(TextStream, TextWritingMakesCrLfAndAppendGoesToTheEnd) {
    tr::test::TempDir dir;
    const std::string path = dir.file("f");
    {
        tr::TextStream stream;
        ASSERT_TRUE(stream.open(path.c_str(), "wt"));
        EXPECT_TRUE(stream.write("one\ntwo\n\n"));
        EXPECT_EQ(stream.printf("%s=%d\n", "k", 7), 4);
        EXPECT_TRUE(stream.close());
    }
    EXPECT_EQ(readFile(path), "one\r\ntwo\r\n\r\nk=7\r\n");
    {
        tr::TextStream stream;
        ASSERT_TRUE(stream.open(path.c_str(), "a+t"));
        char line[16];
        ASSERT_TRUE(getLine(stream, line, sizeof line));  // reading first does not move the writes
        EXPECT_TRUE(stream.write("end\n"));
        EXPECT_TRUE(stream.close());
    }
    EXPECT_EQ(readFile(path), "one\r\ntwo\r\n\r\nk=7\r\nend\r\n");
    tr::TextStream created;
    EXPECT_TRUE(created.open(dir.file("new").c_str(), "a+t"));
    EXPECT_TRUE(tr::test::fileExists(dir.file("new")));
}

TEST(TextStream, OffsetsCountCrBytes) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), "ab\r\ncd\r\nef\r\n");
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
    char line[16];
    ASSERT_TRUE(getLine(stream, line, sizeof line));
    EXPECT_EQ(stream.tell(), 4);
    ASSERT_TRUE(stream.seek(8));
    ASSERT_TRUE(getLine(stream, line, sizeof line));
    EXPECT_STREQ(line, "ef\n");
    EXPECT_EQ(stream.tell(), 12);
}

TEST(TextStream, FailedWritesAreReported) {
    tr::TextStream stream;
    ASSERT_TRUE(stream.open("/dev/full", "wt"));
    EXPECT_TRUE(stream.write("buffered\n"));  // nothing reaches the device yet
    EXPECT_FALSE(stream.close());
    tr::TextStream missing;
    EXPECT_FALSE(missing.open("/nonexistent/dir/file", "a+t"));
    EXPECT_FALSE(missing.open("/dev/null", "x"));
}

TEST(TextStream, AWriteOnAStreamForReadingIsRefusedAndReadingGoesOn) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), "one\r\ntwo\r\n");
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
    char line[16];
    ASSERT_TRUE(getLine(stream, line, sizeof line));
    errno = 0;
    EXPECT_FALSE(stream.write("x\n"));
    EXPECT_EQ(errno, EBADF);
    ASSERT_TRUE(getLine(stream, line, sizeof line));
    EXPECT_STREQ(line, "two\n");
}

// Keeps the pieces read while the stream holds its bytes: where each piece in the buffer stands
// in the held bytes, and a copy of each other one, as a reader that keeps views must. Read back,
// each piece is "bytes|" when it ended its line, "bytes~" when not: what was read, only when
// every held piece kept its place through the reads that followed it.
struct HeldPieces {
    struct Kept {
        std::size_t at = 0, size = 0;
        bool ended = false, copied = false;
        std::string copy;
    };
    std::vector<Kept> pieces;
    void keep(const tr::TextStream& stream, const tr::LinePiece& piece) {
        if (piece.inBuffer)
            pieces.push_back({static_cast<std::size_t>(piece.text.data() - stream.held().data()), piece.text.size(),
                              piece.ended, false, {}});
        else
            pieces.push_back({0, 0, piece.ended, true, std::string(piece.text)});
    }
    std::string seen(const tr::TextStream& stream) const {
        std::string seen;
        for (const Kept& kept : pieces) {
            seen += kept.copied ? kept.copy : std::string(stream.held().substr(kept.at, kept.size));
            seen += kept.ended ? '|' : '~';
        }
        return seen;
    }
};

TEST(TextStream, HeldPiecesKeepTheirPlaceThroughTheReadsThatFollow) {
    tr::test::TempDir dir;
    // The read forms, one after another until the file ends: a piece of 254 bytes, a copy of
    // one (fgets of 255), a whole line, and two pieces in a row.
    enum Read { Piece, Copy, Whole, PassTwo };
    const std::string longLine(300, 'L');
    const std::string longPieces = std::string(254, 'L') + "~" + std::string(46, 'L') + "|";
    // Lines across several reads of the buffer, some of them made by the line rule: the held
    // bytes outgrow the room before the reads, which grows.
    std::string many, manySeen;
    std::vector<Read> manyReads;
    for (int i = 0; many.size() < 3 * tr::TextStream::kReadSize; ++i) {
        const std::string line = std::string(static_cast<std::size_t>(i % 97), 'a' + static_cast<char>(i % 26));
        many += i % 7 == 0 ? line + "\r" + line + "\r\n" : line + "\r\n";
        manySeen += (i % 7 == 0 ? line + line : line) + "|";
        manyReads.push_back(Piece);
    }
    // A line the rule reads across refills, of lone CRs: what it read is in its piece.
    const std::string crs(tr::TextStream::kReadSize * 3 / 2, '\r');
    struct {
        std::string bytes;
        std::vector<Read> reads;
        std::string seen;
        const char* note;
    } cases[] = {
        {"a\r\nb\nc\r\n", {Piece, Whole, Copy}, "a|b|c|", "CR LF and LF lines, each form"},
        {"a\rb\r\nc\rd\n", {Piece, Copy, Copy}, "ab|cd|", "a lone CR is dropped"},
        {"ab\x1A" "cd\r\n", {Piece, Piece}, "ab~", "a Ctrl-Z ends the piece and the text"},
        {"ab\x1A" "cd\r\n", {Copy, Copy}, "ab~", "a copied Ctrl-Z too"},
        {std::string("a\0b\r\nc\0d\r\n", 10), {Piece, Piece}, "a|c|", "a NUL ends what a piece shows"},
        {longLine + "\r\nz\r\n", {Piece, Piece, Piece}, longPieces + "z|", "a line over 254 bytes in pieces"},
        {longLine + "\r\nz\r\n", {Copy, Copy, Copy}, longPieces + "z|", "copied in pieces"},
        {longLine + "\r\nz\r\n", {Whole, Whole}, longLine + "|z|", "a long line read whole"},
        {longLine + "\r\nz\r\ny", {Copy, Piece, Piece, Piece}, longPieces + "z|y~", "an unterminated last line"},
        {"a\nb\nc\nd\ne\n", {PassTwo, PassTwo, Piece}, "a|b|c|d|e|", "pieces read two at a time"},
        {longLine + "\nq\r\n", {PassTwo, PassTwo}, longPieces + "q|", "the pieces of a long line"},
        {"x\ry\r\n" + longLine + "\r\n", {Piece, PassTwo}, "xy|" + longPieces, "rule pieces, one after another"},
        {many, manyReads, manySeen, "across reads of the buffer"},
        {"a\r\nb" + crs + "c\r\nd\r\n", {Piece, Piece, Piece}, "a|bc|d|", "a rule piece across refills"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        writeFile(dir.file("f"), c.bytes);
        tr::TextStream stream;
        ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
        stream.hold();
        HeldPieces held;
        char buffer[255];
        std::size_t length;
        tr::LinePiece piece;
        auto view = [&](std::size_t room) {
            if (stream.readLine(room, piece)) held.keep(stream, piece);
        };
        for (Read read : c.reads) switch (read) {
            case Piece: view(254); break;
            case Copy:
                if (stream.getLine(buffer, sizeof buffer, length)) {
                    const bool ended = length > 0 && buffer[length - 1] == '\n';
                    held.pieces.push_back({0, 0, ended, true, std::string(buffer, std::strlen(buffer) - (ended ? 1 : 0))});
                }
                break;
            case Whole: view(1 << 20); break;
            case PassTwo: view(254), view(254); break;
            }
        EXPECT_EQ(held.seen(stream), c.seen);
    }
}

// The held bytes are those since the last hold, and a rule piece read across refills is not
// among them: its CRs, more than a read's, never make the room before the reads grow.
TEST(TextStream, AHoldKeepsTheBytesSinceItBegan) {
    tr::test::TempDir dir;
    writeFile(dir.file("f"), "one\r\ntwo\r\nx" + std::string(tr::TextStream::kReadSize * 3 / 2, '\r') + "y\r\nthree\r\n");
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
    tr::LinePiece piece;
    ASSERT_TRUE(stream.readLine(254, piece));
    stream.hold();
    ASSERT_TRUE(stream.readLine(254, piece));
    EXPECT_EQ(stream.held(), "two\r\n");
    ASSERT_TRUE(stream.readLine(254, piece));
    EXPECT_EQ(piece.text, "xy");
    ASSERT_TRUE(stream.readLine(254, piece));
    EXPECT_EQ(piece.text, "three");
    EXPECT_EQ(stream.held().substr(0, 5), "two\r\n");
    EXPECT_TRUE(stream.held().ends_with("y\r\nthree\r\n"));
    EXPECT_EQ(stream.bufferSize(), tr::TextStream::kReadSize + 4 * 1024);
    stream.release();
    EXPECT_TRUE(stream.held().empty());
}

// An open, a close, a seek or a write ends a hold: reading on through more than a buffer's
// bytes then keeps none of them, and reads what the file holds.
TEST(TextStream, AnOpenACloseASeekOrAWriteEndsTheHold) {
    tr::test::TempDir dir;
    std::string bytes, lines;
    for (int i = 0; bytes.size() < 2 * tr::TextStream::kReadSize; ++i) {
        bytes += "line " + std::to_string(i) + (i % 5 == 0 ? "\rcr" : "") + "\r\n";
        lines += "line " + std::to_string(i) + (i % 5 == 0 ? "cr" : "") + "\n";
    }
    for (const char* action : {"open", "close", "seek", "write"}) {
        SCOPED_TRACE(action);
        writeFile(dir.file("f"), bytes);
        tr::TextStream stream;
        ASSERT_TRUE(stream.open(dir.file("f").c_str(), "r+t"));
        tr::LinePiece piece;
        ASSERT_TRUE(stream.readLine(254, piece));
        stream.hold();
        ASSERT_TRUE(stream.readLine(254, piece));
        const std::string_view what = action;
        bool done = true;
        if (what == "open") done = stream.open(dir.file("f").c_str(), "rt");
        if (what == "close") done = stream.close() && stream.open(dir.file("f").c_str(), "rt");
        if (what == "seek") done = stream.seek(0);
        if (what == "write") done = stream.write("l") && stream.seek(0);  // the byte the next line begins with
        ASSERT_TRUE(done);
        EXPECT_TRUE(stream.held().empty());
        std::string read;
        while (stream.readLine(254, piece)) read.append(piece.text).append(piece.ended ? "\n" : "");
        EXPECT_EQ(read, lines);
        EXPECT_EQ(stream.bufferSize(), tr::TextStream::kReadSize);
    }
}

// A piece's text is its bytes less a final newline, up to its first NUL byte, whether it stands
// in the buffer (a common line) or is made by the rule.
TEST(TextStream, APieceIsItsBytesAndItsTextEndsAtANul) {
    using namespace std::string_literals;
    const std::string wide(70, 'w');
    const std::string bytes = "plain\r\nab\0cd\r\n\0\r\nafter a NUL\r\nlone\rCR\r\n"s + wide + "\0x\n"s +
                              std::string(300, 'p') + "\r\nlast";
    struct {
        std::string text;
        std::size_t length;
        bool ended;
    } expected[] = {{"plain", 5, true},  {"ab", 5, true},   {"", 1, true},  {"after a NUL", 11, true},
                    {"loneCR", 6, true}, {wide, 72, true},   {std::string(254, 'p'), 254, false},
                    {std::string(46, 'p'), 46, true},       {"last", 4, false}};
    tr::test::TempDir dir;
    writeFile(dir.file("f"), bytes);
    tr::TextStream stream;
    ASSERT_TRUE(stream.open(dir.file("f").c_str(), "rt"));
    tr::LinePiece piece;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(stream.readLine(254, piece));
        EXPECT_EQ(piece.text, expected[i].text);
        EXPECT_EQ(piece.length, expected[i].length);
        EXPECT_EQ(piece.ended, expected[i].ended);
    }
    EXPECT_FALSE(stream.readLine(254, piece));
    EXPECT_EQ(stream.linesEnded(), 7);  // a lone CR ends no line, nor does a piece
}

// readLineNoting reads the pieces readLine reads, through lines of every length against the
// vector steps, CR LF and LF ends, lone CRs, NULs, long lines and the buffer's edge; a piece
// without the mark is told so when it stands in the buffer, and a piece that holds it never is.
TEST(TextStream, ReadingNotingAMarkReadsThePiecesReadLineReads) {
    using namespace std::string_literals;
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < tr::TextStream::kReadSize + 5000; ++i) {
        std::string line(i * 7 % 83, static_cast<char>('a' + i % 26));
        if (i % 3 == 0 && !line.empty()) line[i * 5 % line.size()] = '(';
        if (i % 17 == 0) line += "\0("s;
        if (i % 29 == 0) line += "lone\rCR";
        if (i % 41 == 0) line += std::string(300, 'x');
        bytes += line + (i % 2 == 0 ? "\r\n" : "\n");
    }
    bytes += "last(";
    tr::test::TempDir dir;
    writeFile(dir.file("f"), bytes);
    for (const std::size_t room : {254, 40, 1}) {
        SCOPED_TRACE("room " + std::to_string(room));
        tr::TextStream plain, noting;
        ASSERT_TRUE(plain.open(dir.file("f").c_str(), "rt"));
        ASSERT_TRUE(noting.open(dir.file("f").c_str(), "rt"));
        std::size_t pieces = 0, toldWithout = 0;
        for (tr::LinePiece want, got;; ++pieces) {
            bool mayHold = false;
            const bool read = plain.readLine(room, want);
            ASSERT_EQ(noting.readLineNoting(room, '(', got, mayHold), read) << "piece " << pieces;
            if (!read) break;
            const std::string_view wantBytes{want.text.data(), want.length}, gotBytes{got.text.data(), got.length};
            ASSERT_EQ(got.text, want.text) << "piece " << pieces;
            ASSERT_EQ(gotBytes, wantBytes) << "piece " << pieces;
            ASSERT_EQ(got.ended, want.ended) << "piece " << pieces;
            ASSERT_EQ(got.inBuffer, want.inBuffer) << "piece " << pieces;
            const bool holds = gotBytes.find('(') != std::string_view::npos;
            if (holds) {
                ASSERT_TRUE(mayHold) << "piece " << pieces;
            }
            if (got.inBuffer) {
                ASSERT_EQ(mayHold, holds) << "piece " << pieces;
            }
            toldWithout += mayHold ? 0 : 1;
        }
        EXPECT_EQ(noting.linesEnded(), plain.linesEnded());
        if (room > 1) {
            EXPECT_GT(toldWithout, pieces / 4);
        }
    }
}

}  // namespace
