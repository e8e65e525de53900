// The mail grammar: what it reads of a capture as a mail's head, body and end, for each shape of
// head, and the sender ID's cut.
#include "mail/mail_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

// A format of plain shapes: a header line begins with "H", a mark line with "M", the end line is
// "END" (its clue "EN").
class TestFormat : public tr::MailLogFormat {
public:
    explicit TestFormat(const tr::HeadShape& shape) : MailLogFormat(shape) {}
    bool isMailHeader(std::string_view line) const override { return line.starts_with('H'); }
    bool isMarkLine(std::string_view line) const override { return line.starts_with('M'); }
    bool isMailEnd(std::string_view line) const override { return line == "END"; }
    std::string_view headerClue() const override { return "H"; }
    std::string_view endClue() const override { return "EN"; }
};

constexpr tr::HeadShape kIdInHeader = {tr::IdLine::Header, 1, 4, 0};
constexpr tr::HeadShape kTwoHeadLines = {tr::IdLine::Header, 1, 4, 2};
constexpr tr::HeadShape kIdInMark = {tr::IdLine::Mark, 1, 4, 0};

// A capture in a file of its own, read by the test format's grammar.
struct ReadCapture {
    ReadCapture(const std::string& bytes, const tr::HeadShape& shape) : format(shape) {
        tr::test::writeFile(dir.file("capture"), bytes);
        opened = stream.open(dir.file("capture").c_str(), "rt");
    }
    tr::test::TempDir dir;
    tr::TextStream stream;
    const TestFormat format;
    tr::MailReader reader{stream, format};
    bool opened = false;
};

// Each mail as "line:fate:ID" (C command, N not one, O the capture ends in its head), its body
// passed over.
std::string mailsOf(const std::string& capture, const tr::HeadShape& shape) {
    ReadCapture read(capture, shape);
    EXPECT_TRUE(read.opened);
    tr::MailReader& reader = read.reader;
    std::string seen;
    for (tr::MailHead mail; reader.nextMail(mail);) {
        const char fate = mail.result == tr::HeadResult::CommandMail ? 'C'
                          : mail.result == tr::HeadResult::NotCommand ? 'N'
                                                                        : 'O';
        seen += std::to_string(mail.headerLine) + ":" + fate + ":" + mail.senderId + ";";
        if (mail.result == tr::HeadResult::EndOfLog) break;
        reader.passBody();
    }
    return seen;
}

TEST(MailReader, ReadsEachMailsHeadAsItsShapeSays) {
    const std::string longLine = std::string(254, 'x') + "Hlong";  // its second piece is a header
    struct {
        std::string capture;
        tr::HeadShape shape;
        std::string mails;
        const char* note;
    } cases[] = {
        {"intro\nHabcd1\nMx\nbody\nEND\nHefgh\nQ\nH not\nEND\n", kIdInHeader, "2:C:abcd;6:N:efgh;",
         "a command mail and one that is not; a header line inside a mail's body is passed"},
        {"Hid\nM?\nM?\nMark\nEND\n", kTwoHeadLines, "1:C:id;", "the head lines are never tested"},
        {"Hid\nM?\nM?\nQ\nEND\n", kTwoHeadLines, "1:N:id;", "the line after them is the mark line"},
        {"Hxxxx\nMidq1\nEND\nHyyyy\nQ\nEND\n", kIdInMark, "1:C:idq1;4:N:;", "the ID from the mark line"},
        {"Habcd\n", kIdInHeader, "1:O:abcd;", "the capture ends in the head"},
        {"Habcd\nM1\n", kTwoHeadLines, "1:O:abcd;", "the capture ends in the head lines"},
        {"Ha\tbc d\nM\nEND\n", kIdInHeader, "1:C:abc;", "blanks leave the ID, which is four bytes wide"},
        {std::string("Hab\0cd\nM\nEND\n", 13), kIdInHeader, "1:C:ab;", "a NUL ends the header line"},
        {longLine + "\nMark\nEND\n", kIdInHeader, "1:C:long;", "a header line in a long line's second piece"},
        {"a\r\nHwxyz\r\nM\rark\r\nEND\r\nb\r\n", kIdInHeader, "2:C:wxyz;", "CR LF and a lone CR"},
        {"END\nno mail\n", kIdInHeader, "", "no header line at all"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(mailsOf(c.capture, c.shape), c.mails);
    }
}

// The first command mail's lines after its mark line: "-" for the one never written, then each
// body line and "|", and how the body ended ("END", or "EOF" when the capture did); then what the
// reader finds next, which must be the line after the end line.
std::string bodyOf(const std::string& capture) {
    ReadCapture read(capture, kIdInHeader);
    EXPECT_TRUE(read.opened);
    tr::MailReader& reader = read.reader;
    tr::MailHead mail;
    if (!reader.nextMail(mail) || mail.result != tr::HeadResult::CommandMail) return "no command mail";
    using Line = tr::MailReader::Line;
    auto told = [](Line line) { return line == Line::End ? "END" : "EOF"; };
    Line first = reader.passLine();
    std::string seen = "-";
    if (first == Line::Body) {
        std::string_view line;
        while ((first = reader.nextBodyLine(line)) == Line::Body) seen.append(line).append("|");
    }
    seen += told(first);
    if (reader.nextMail(mail)) seen += " then line " + std::to_string(mail.headerLine);
    return seen;
}

TEST(MailReader, ReadsTheBodyUpToTheEndLineAndCutsOverLongLines) {
    const std::string a258(258, 'a'), a300(300, 'a'), a250(250, 'a'), a255(255, 'a');
    // A double-byte character across the cut is left out whole.
    const std::string straddle = std::string(249, 'b') + "\x82\xA0" + std::string(20, 'b');
    struct {
        std::string capture;
        std::string body;
        const char* note;
    } cases[] = {
        {"H1\nM\nskip\nb1\n\nb2\nEND\nH2\n", "-b1||b2|END then line 8", "the body, an empty line kept"},
        {"H1\nM\nEND\nH2\n", "-END then line 4", "the end line right after the mark line"},
        {"H1\nM\n", "-EOF", "the capture ends after the mark line"},
        {"H1\nM\nskip\nb1", "-b1|EOF", "an unterminated last line"},
        {"H1\nM\nskip\n" + a258 + "\nEND\n", "-" + a258 + "|END", "258 bytes and the newline stay whole"},
        {"H1\nM\nskip\n" + std::string(259, 'a') + "\nEND\n", "-" + a250 + "|END", "259 bytes are cut to 250"},
        {"H1\nM\nskip\n" + a300 + "\nEND\n", "-" + a250 + "|END", "the rest of a long line is dropped"},
        {"H1\nM\nskip\n" + a255, "-" + a250 + "|EOF", "an unterminated line over 250 bytes is cut too"},
        {"H1\nM\nskip\n" + a255 + "\x1A" "END\n", "-" + a250 + "|EOF", "a Ctrl-Z ends the capture"},
        {"H1\nM\nskip\n" + straddle + "\nEND\n", tr::test::joined("-", std::string(249, 'b'), "|END"),
         "cut by characters"},
        {tr::test::joined("H1\nM\nskip\n", std::string(300, 'E'), "\nEND\n"),
         tr::test::joined("-", std::string(250, 'E'), "|END"), "a long line that holds the clue"},
        {"H1\nM\nskip\nEN D\nENDX\nEND\n", "-EN D|ENDX|END", "lines with the clue that are no end line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(bodyOf(c.capture), c.body);
    }
}

// A piece of a long line that reads "END" on its own ends the mail, as the scan's pieces are lines.
TEST(MailReader, APassedLongLinesLastPieceCanBeTheEndLine) {
    EXPECT_EQ(mailsOf("H1\nQ\n" + std::string(254, 'x') + "END\nHabcd\nM\nEND\n", kIdInHeader), "1:N:1;4:C:abcd;");
}

// Whether a command mail's body stopped at its end line, line end and all, or at the capture's
// end, as the reader tested the pieces: an end line in a long line's second piece counts, the
// first 259 bytes of a line whose 250 kept bytes are no end line do not.
TEST(MailReader, TellsWhetherTheBodyReachedItsEndLine) {
    struct {
        std::string capture;
        bool reached;
        const char* note;
    } cases[] = {
        {"H1\nM\nskip\nb\nEND\n", true, "an end line"},
        {"H1\nM\nskip\nb\n", false, "the capture ends"},
        {"H1\nM\n", false, "the capture ends after the mark line"},
        {"H1\nM\nEND\n", true, "the end line right after the mark line"},
        {"H1\nM\n" + std::string(254, 'x') + "END\n", true, "the end line in the second piece of the line after the mark"},
        {"H1\nM\nskip\nSenderNetID:x\nEND\n", true, "the end line taken along by a dropped line"},
        {"H1\nM\nskip\n" + std::string(250, 'y') + "END\nb\n", false, "no end line in the kept 250 bytes"},
        {"H1\nM\nskip\nEND", false, "an end line without its line end may still be being written"},
        {"H1\nM\nskip\nEND\x1A", false, "nor one a Ctrl-Z ends"},
        {"H1\nM\n" + std::string(254, 'x') + "END", false, "nor its second piece"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        ReadCapture read(c.capture, kIdInHeader);
        ASSERT_TRUE(read.opened);
        tr::MailReader& reader = read.reader;
        tr::MailHead mail;
        ASSERT_TRUE(reader.nextMail(mail));
        using Line = tr::MailReader::Line;
        Line line = reader.passLine();
        for (std::string_view body; line == Line::Body;) {
            line = reader.nextBodyLine(body);
            if (line == Line::Body && body.starts_with("SenderNetID:")) line = reader.passLine();
        }
        EXPECT_EQ(reader.reachedEndLine(), c.reached);
    }
}

// A mail's identity is the digest of its pieces as read, from its header line through its end
// line, each ended one with a newline: the over-long line whole, CRs gone, each piece up to a
// NUL, the lines before the header and after the end line left out. The same mail gives the
// same identity wherever the stream's reads of its buffer begin and end.
TEST(MailReader, KnowsAMailByItsPiecesAsRead) {
    const std::string a300(300, 'a');
    struct {
        std::string capture;
        std::string pieces;
        const char* note;
    } cases[] = {
        {"intro\nHx\nM\nb\nEND\nafter\n", "Hx\nM\nb\nEND\n", "from the header line through the end line"},
        {"Hx\r\nM\r\nskip\r\nb\rc\r\nEND\r\n", "Hx\nM\nskip\nbc\nEND\n", "CR LF and a lone CR"},
        {std::string("Hx\nM\nb\0c\nEND\n", 13), "Hx\nM\nb\nEND\n", "a piece ends at its NUL"},
        {"Hx\nM\nb\n" + a300 + "\nEND\n", "Hx\nM\nb\n" + a300 + "\nEND\n", "an over-long body line whole"},
        {"Hx\nM\n" + a300 + "\nEND\n", "Hx\nM\n" + std::string(254, 'a') + std::string(46, 'a') + "\nEND\n",
         "the line after the mark line in pieces"},
        {"Hx\nM\nb\nEND", "Hx\nM\nb\nEND", "an end line without its line end"},
    };
    const std::size_t read = tr::TextStream::kReadSize;  // what the stream reads at a time
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // The mail alone, and behind filler that puts each of its bytes at the end of a read,
        // with text behind it that the next read fills the whole buffer with.
        const std::string after = c.capture.ends_with('\n') ? std::string(read, '-') + "\n" : "";
        for (std::size_t before = read - c.capture.size(); before <= read; ++before) {
            const std::string filler = before == read ? "" : std::string(before - 1, '-') + "\n";
            ReadCapture capture(filler + c.capture + after, kIdInHeader);
            ASSERT_TRUE(capture.opened);
            tr::MailReader& reader = capture.reader;
            tr::MailHead mail;
            ASSERT_TRUE(reader.nextMail(mail));
            reader.identify();
            using Line = tr::MailReader::Line;
            if (reader.passLine() == Line::Body)
                for (std::string_view line; reader.nextBodyLine(line) == Line::Body;) {
                }
            EXPECT_EQ(reader.identity(), tr::digestOf(c.pieces)) << before;
            if (HasFailure()) break;
        }
    }
}


// A head whose lines the rule reads across many refills (200,000 lone CRs each) is known as
// any other, and the stream holds none of those bytes for it: its buffer stays the bytes it
// reads in and the room it makes for a head's common lines once.
TEST(MailReader, HoldsNoMoreOfAHeadThanItsPieces) {
    const std::string crs(200000, '\r');
    const std::string mail = "Hid\r\na" + crs + "1\r\nb" + crs + "2\r\nMark\r\nskip\r\nbody\r\nEND\r\n";
    for (const std::size_t filler : {std::size_t{0}, std::size_t{20000}, std::size_t{40000}, tr::TextStream::kReadSize - 8}) {
        SCOPED_TRACE(filler);
        ReadCapture capture(std::string(filler, '-') + "\n" + mail, kTwoHeadLines);
        ASSERT_TRUE(capture.opened);
        tr::MailReader& reader = capture.reader;
        tr::MailHead head;
        ASSERT_TRUE(reader.nextMail(head));
        EXPECT_EQ(head.result, tr::HeadResult::CommandMail);
        reader.identify();
        using Line = tr::MailReader::Line;
        ASSERT_EQ(reader.passLine(), Line::Body);
        std::string_view line;
        while (reader.nextBodyLine(line) == Line::Body) {
        }
        EXPECT_EQ(reader.identity(), tr::digestOf("Hid\na1\nb2\nMark\nskip\nbody\nEND\n"));
        EXPECT_LE(capture.stream.bufferSize(), tr::TextStream::kReadSize + 4 * 1024);
    }
}

// Mails of every shape the reader meets, some 400 KB of them, made alike on every platform
// (std::mt19937's outputs are the standard's): lines of every length up to a few over 1,000
// bytes, CR LF and LF ends, lone CRs and NULs, head lines over 254 bytes, mails whose heads and
// bodies cross the stream's reads, and a capture that ends inside its last mail.
std::string mixedCapture(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&random](unsigned n) { return static_cast<std::size_t>(random() % n); };
    auto text = [&](std::size_t length) {
        std::string bytes(length, ' ');
        for (char& c : bytes) c = "abcdefgh ENxyz\x82\xA0"[pick(16)];
        return bytes;
    };
    // Each draw its own statement: the operands of one expression are drawn in no set order.
    auto twoParts = [&](char between) {
        std::string first = text(pick(40));
        return first + between + text(pick(40));
    };
    auto line = [&] {
        switch (pick(12)) {
        case 0: return std::string();
        case 1: return text(250 + pick(20));
        case 2: return text(300 + pick(800));
        case 3: return twoParts('\r');
        case 4: return twoParts('\0');
        case 5: return std::string("SenderNetID:") + text(pick(10));
        default: return text(pick(80));
        }
    };
    std::string capture;
    auto end = [&] { capture += pick(3) == 0 ? "\n" : "\r\n"; };
    while (capture.size() < 400 * 1024) {
        for (std::size_t i = pick(3); i > 0; --i) capture += line(), end();  // between mails
        // Appended a piece at a time (g++ 12 warns falsely of "H" + a string at -O2).
        capture += 'H';
        capture += text(pick(4) != 0 ? 8 : 300 + pick(400));
        end();
        for (int i = 0; i < 2; ++i) {
            if (pick(4) == 0) {
                capture += text(400);
            } else {
                capture += 'M';
                capture += text(pick(30));
            }
            end();
        }
        if (pick(5) == 0) {
            capture += 'Q';
        } else {
            capture += 'M';
            capture += text(pick(30));
        }
        end();
        for (std::size_t i = pick(30); i > 0; --i) capture += line(), end();
        capture += "END", end();
    }
    capture += 'H';
    capture += text(8);
    capture += "\r\nM\r\n-\r\n";
    return capture + line();  // the last mail ends with the capture
}

// The identities of the mails of mixed captures, as the first releases knew them: a record's
// entries name mails so, and a mail known otherwise would be taken again. Each command mail is
// read as the block writer reads it (a marker line takes the next along, unread); every fourth
// is passed over unknown, as a cancelled mail is. The golden values are each capture's mails'
// identities, in hex, a line each, digested.
TEST(MailReader, KnowsMailsAsTheRecordsOnDiskKnowThem) {
    struct {
        tr::HeadShape shape;
        unsigned seed;
        std::size_t known;
        const char* golden;
    } cases[] = {
        {kIdInHeader, 1, 96, "fbf9375ec5c094f3fc812dcb366d91a9"},
        {kTwoHeadLines, 2, 80, "1bc8d2077a2044daaeb686f03064e69a"},
        {kIdInMark, 3, 80, "d9fa389343fbe4ca6b4511d5ea9ad80c"},
    };
    for (const auto& c : cases) {
        // Behind filler lines of several lengths too, so that other heads and lines cross the reads.
        for (const std::size_t filler : {0, 1021, 17000, 40961}) {
            SCOPED_TRACE("seed " + std::to_string(c.seed) + ", filler " + std::to_string(filler));
            ReadCapture read(std::string(filler, '-') + "\n" + mixedCapture(c.seed), c.shape);
            ASSERT_TRUE(read.opened);
            tr::MailReader& reader = read.reader;
            tr::Digest identities;
            std::size_t known = 0, commands = 0;
            using Line = tr::MailReader::Line;
            for (tr::MailHead mail; reader.nextMail(mail) && mail.result != tr::HeadResult::EndOfLog;) {
                if (mail.result != tr::HeadResult::CommandMail || commands++ % 4 == 3) {
                    reader.passBody();
                    continue;
                }
                reader.identify();
                Line line = reader.passLine();
                for (std::string_view body; line == Line::Body;) {
                    line = reader.nextBodyLine(body);
                    if (line == Line::Body && body.starts_with("SenderNetID:")) line = reader.passLine();
                }
                const std::string hex = tr::toHex(reader.identity()) + "\n";
                identities.update(hex.data(), hex.size());
                ++known;
            }
            EXPECT_EQ(known, c.known);
            EXPECT_EQ(tr::toHex(identities.value()), c.golden);
        }
    }
}

}  // namespace
