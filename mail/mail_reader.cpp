// Why the grammar reads as it does:
// - Every line the grammar tests is read in pieces of at most 254 bytes, and each piece is a line
//   of its own to the tests: a line over 254 bytes can hold a header line in its second piece.
// - Between mails the stream passes over the lines that cannot hold the format's clues, unread
//   (skipLinesWithout), and stops wherever a line needs the rule; what is passed is exactly what
//   testing every line would have rejected.
// - A mail is known by its pieces as read, so its identity is the same wherever the capture's
//   reads begin and end, and a mail shown again byte for byte is the same mail. The head of
//   every mail is read before the driver knows whether it is one to know, so the stream holds
//   the head's bytes (hold) and the reader keeps where its pieces stand, to digest them only
//   for a mail to be known. Only the common lines of the head are held: a piece the line rule
//   made is copied, with the pieces before it, and the hold begins again behind it, so a head
//   of long lines or of lone CRs holds no more than its pieces' room.
// - The identity is taken as the pieces go by, in the digest's streaming state, which gives
//   what one pass over the pieces gathered would: a kept line is copied once, into its block.
// - A body line is read with 259 bytes of room: up to 258 bytes and its newline are kept whole,
//   a longer one keeps its first 250 bytes, cut by characters, and the rest is dropped.
#include "mail/mail_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text/sjis.h"
#include "text/string_helpers.h"

namespace tr {

namespace {

constexpr std::size_t kPieceRoom = 254;     // the pieces every tested line is read in
constexpr std::size_t kRestRoom = 4096;     // the rest of an over-long line is passed in these

// The bytes of text up to cut, less a double-byte character that would straddle it.
std::size_t cutByCharacters(std::string_view text, std::size_t cut) {
    std::size_t at = 0;
    while (at < text.size() && at < cut) {
        const std::size_t width = isLeadByte(static_cast<unsigned char>(text[at])) && at + 1 < text.size() ? 2 : 1;
        if (width == 2 && at + 1 == cut) break;
        at += width;
    }
    return at;
}

// Copies id to senderId, a NUL after it, and tells whether a space or a tab is among its bytes:
// words of eight bytes, the last of them overlapping the one before, for the ID of every mail's
// head, which mostly holds no blank; bytes one by one for an ID shorter than a word. Over the
// 100 MB scan, removeBlanks' own look for a blank took 2.6% of the samples, this copy 1.7%, and
// the run 1.2% less wall time (medians of 101 alternated runs).
bool copyTellingBlanks(std::string_view id, char* senderId) {
    const std::size_t size = id.size();
    senderId[size] = '\0';
    if (size < 8) {
        bool blank = false;
        for (std::size_t i = 0; i < size; ++i) {
            senderId[i] = id[i];
            blank = blank || id[i] == ' ' || id[i] == '\t';
        }
        return blank;
    }
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    // The bytes of word that are c are the zero bytes of v, and (v - ones) & ~v keeps a high bit
    // set only when v has a zero byte.
    auto holds = [](std::uint64_t word, char c) {
        const std::uint64_t v = word ^ (kOnes * static_cast<unsigned char>(c));
        return (v - kOnes) & ~v & (kOnes << 7);
    };
    std::uint64_t blanks = 0;
    auto copyWord = [&](std::size_t at) {
        std::uint64_t word;
        std::memcpy(&word, id.data() + at, sizeof word);
        std::memcpy(senderId + at, &word, sizeof word);
        blanks |= holds(word, ' ') | holds(word, '\t');
    };
    for (std::size_t at = 0; at + 8 < size; at += 8) copyWord(at);
    copyWord(size - 8);
    return blanks != 0;
}

}  // namespace

void cutSenderId(std::string_view line, std::size_t from, std::size_t width, char* senderId) {
    const std::string_view id = line.substr(std::min(from, line.size()), std::min(width, kSenderIdMax));
    if (copyTellingBlanks(id, senderId)) removeBlanks(senderId);
}

// A line that lacks the end clue is no end line, whatever the pattern: most body lines are told
// by one search for the clue, without the pattern.
bool MailReader::isMailEnd(std::string_view line, bool lineEnded) {
    const bool end = line.find(endClue_) != std::string_view::npos && format_.isMailEnd(line);
    reachedEndLine_ = end && lineEnded;
    return end;
}

MailReader::MailReader(TextStream& capture, const MailLogFormat& format)
    : capture_(capture), format_(format), headerClue_(format.headerClue()), endClue_(format.endClue()),
      endMark_(endClue_.empty() ? ' ' : endClue_[0]), everyLineMayEnd_(endClue_.empty() || endMark_ == '\n'),
      head_(static_cast<std::size_t>(format.headShape().linesPassedOver) + 2), copies_(head_.size() * kPieceRoom) {}

inline bool MailReader::readPiece(std::string_view& line) {
    LinePiece piece;
    if (!capture_.readLine(kPieceRoom, piece)) return reachedEndLine_ = false;
    line = piece.text;
    pieceEnded_ = piece.ended;
    gather(line, pieceEnded_);
    return true;
}

// A piece of the head, kept where it stands: held by the stream, or copied.
inline bool MailReader::readHeadPiece(std::string_view& line) {
    LinePiece piece;
    if (!capture_.readLine(kPieceRoom, piece)) return reachedEndLine_ = false;
    line = piece.text;
    pieceEnded_ = piece.ended;
    if (!piece.inBuffer) {
        copyHead(line, piece.ended);
        return true;
    }
    const auto at = static_cast<std::uint32_t>(line.data() - capture_.held().data());
    head_[headPieces_++] = {at, static_cast<std::uint32_t>(line.size()), piece.ended, false};
    return true;
}

// Rare: a piece the line rule made, which the next read overwrites. It is copied, and the held
// pieces before it too, so that the stream need hold nothing before the read position.
[[gnu::noinline]] void MailReader::copyHead(std::string_view piece, bool ended) {
    const char* held = capture_.held().data();
    for (std::size_t i = 0; i < headPieces_; ++i) {
        HeadPiece& kept = head_[i];
        if (kept.copied) continue;
        const auto at = static_cast<std::uint32_t>(i * kPieceRoom);
        std::memcpy(copies_.data() + at, held + kept.at, kept.size);
        kept = {at, kept.size, kept.ended, true};
    }
    const auto at = static_cast<std::uint32_t>(headPieces_ * kPieceRoom);
    std::memcpy(copies_.data() + at, piece.data(), piece.size());
    head_[headPieces_++] = {at, static_cast<std::uint32_t>(piece.size()), ended, true};
    capture_.hold();
}

bool MailReader::nextMail(MailHead& head) {
    const HeadShape& shape = format_.headShape();
    std::string_view line;
    gathering_ = false;
    for (;;) {  // the header line
        capture_.release();
        capture_.skipLinesWithout(headerClue_, kPieceRoom);
        head.headerLine = capture_.linesEnded() + 1;
        headPieces_ = 0;
        capture_.hold();  // the head, up to the mark line, for a mail to be known
        if (!readHeadPiece(line)) return false;
        if (format_.isMailHeader(line)) break;
    }
    reachedEndLine_ = false;
    head.senderId[0] = '\0';
    if (shape.idLine == IdLine::Header) cutSenderId(line, shape.idColumn, shape.idWidth, head.senderId);
    for (int i = 0; i < shape.linesPassedOver; ++i) readHeadPiece(line);  // the head lines, never tested
    head.result = HeadResult::EndOfLog;
    if (!readHeadPiece(line)) return true;  // the mark line
    head.result = format_.isMarkLine(line) ? HeadResult::CommandMail : HeadResult::NotCommand;
    if (head.result == HeadResult::CommandMail && shape.idLine == IdLine::Mark)
        cutSenderId(line, shape.idColumn, shape.idWidth, head.senderId);
    return true;
}

void MailReader::identify() {
    identity_.reset();
    gathering_ = true;
    const char* held = capture_.held().data();
    for (std::size_t i = 0; i < headPieces_; ++i) {
        const HeadPiece& piece = head_[i];
        gather({(piece.copied ? copies_.data() : held) + piece.at, piece.size}, piece.ended);
    }
    headPieces_ = 0;
    capture_.release();
}

Digest128 MailReader::identity() {
    gathering_ = false;
    return identity_.value();
}

void MailReader::passBody() {
    capture_.release();
    for (std::string_view line;;) {
        capture_.skipLinesWithout(endClue_, kPieceRoom);
        if (!readPiece(line)) return;
        // The pass stops at a line that holds the end clue, mostly: it goes to the pattern at once.
        if (format_.isMailEnd(line)) {
            reachedEndLine_ = pieceEnded_;
            return;
        }
    }
}

MailReader::Line MailReader::passLine() {
    capture_.release();  // the head is known by now, or never will be
    std::string_view line;
    if (!readPiece(line)) return Line::CaptureEnded;
    return isMailEnd(line, pieceEnded_) ? Line::End : Line::Body;
}

// A body line the capture ends inside, or one too long for its room: the latter keeps its first
// bytes, cut by characters, and its rest is passed.
MailReader::Line MailReader::unendedBodyLine(std::string_view text, std::size_t length) {
    bool ended = false;
    gather(text, ended);
    if (length > kBodyCut) {
        // The piece lives in the stream's own copy, which passing the rest overwrites.
        const std::size_t kept = cutByCharacters(text, kBodyCut);
        std::memcpy(cutLine_, text.data(), kept);
        text = {cutLine_, kept};
        for (LinePiece rest; !ended && capture_.readLine(kRestRoom, rest);) {
            ended = rest.ended;
            gather(rest.text, ended);
        }
    }
    unendedLine_ = text;
    return isMailEnd(text, ended) ? Line::End : Line::Body;
}

}  // namespace tr
