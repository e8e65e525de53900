// The mail grammar: reads a capture mail by mail, as a host's format says its mails look.
// A mail is its header line, its head lines, its mark line (which tells a command mail), then its
// body lines up to its end line. The reader owns the capture's line rules (the 254-byte pieces of
// the scan, the 259-byte body line cut to 250 bytes); the caller decides each mail's fate and
// either passes its body or reads it. Lines are views into the stream, valid until the next
// read. A read error ends the capture as its end does; the stream's failed() tells them apart.
// A mail that is read through is known by its identity: the digest of its pieces as read, from
// its header line through its end line, each piece that ended its line followed by a newline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_log_format.h"
#include "text/digest.h"
#include "text/text_stream.h"

namespace tr {

enum class HeadResult {
    EndOfLog,     // the capture ended inside the head
    NotCommand,   // the mark line is no command mail's
    CommandMail,  // the mark line marks a command mail
};

struct MailHead {
    HeadResult result;
    long long headerLine;              // the header line's number, from 1
    // From the header line, or from the mark line of a command mail; empty until it is cut.
    char senderId[kSenderIdMax + 1];
};

// The sender ID: width bytes of line from byte from (fewer where the line ends), cut by bytes,
// then without spaces and tabs. width is at most kSenderIdMax.
void cutSenderId(std::string_view line, std::size_t from, std::size_t width, char* senderId);

class MailReader final {
public:
    static constexpr std::size_t kBodyCut = 250;  // an over-long body line keeps this many bytes at most

    // The stream holds the head the reader read (TextStream::hold) until the reader knows the
    // mail or reads on into its body.
    MailReader(TextStream& capture, const MailLogFormat& format);
    ~MailReader() { capture_.release(); }
    MailReader(const MailReader&) = delete;
    MailReader& operator=(const MailReader&) = delete;

    // Reads on to the next header line and through the mail's head, to its mark line. False when
    // the capture holds no header line any more.
    bool nextMail(MailHead& head);
    // Passes over the rest of the mail, up to and including its end line.
    void passBody();

    enum class Line { Body, End, CaptureEnded };
    // Reads a line of the mail that is never written (the one right after the mark line, or the
    // one a dropped body line takes along) and tells whether it was the end line.
    Line passLine();
    // The next body line, over-long lines cut; End once it was the end line.
    Line nextBodyLine(std::string_view& line);
    // Whether the capture stopped on a read error rather than at its end.
    bool readFailed() const { return capture_.failed(); }
    // Whether the last line read of the mail was its end line, its line end read too: an end
    // line the capture ends inside may still be being written.
    bool reachedEndLine() const { return reachedEndLine_; }

    // Right after nextMail: the mail is to be known, so its head and the pieces read from here
    // on go into its digest, up to identity(), which gives it.
    void identify();
    Digest128 identity();

private:
    static constexpr std::size_t kBodyLineRoom = 259;  // a body line, its newline counted
    // A piece of the head, where it stands: in the stream's held bytes, or in copies_. A head
    // holds a few pieces of at most kPieceRoom bytes each, so 32 bits tell where.
    struct HeadPiece {
        std::uint32_t at;
        std::uint32_t size;
        bool ended;
        bool copied;
    };
    Line unendedBodyLine(std::string_view text, std::size_t length);
    bool readPiece(std::string_view& line);
    bool readHeadPiece(std::string_view& line);
    void copyHead(std::string_view piece, bool ended);
    bool isMailEnd(std::string_view line, bool lineEnded);
    // A piece of a mail to be known goes into its digest as it goes by, never copied: a kept
    // mail's every line comes this way.
    void gather(std::string_view text, bool ended) {
        if (!gathering_) return;
        if (ended)
            identity_.updateLine(text.data(), text.size());
        else
            identity_.update(text.data(), text.size());
    }

    TextStream& capture_;
    const MailLogFormat& format_;
    const std::string_view headerClue_, endClue_;
    // The end clue's first byte, which a body line is searched for as its newline is; a line
    // without it is no end line. When the clue is empty, every line goes to the pattern.
    const char endMark_;
    const bool everyLineMayEnd_;
    bool pieceEnded_ = false;  // the last piece readPiece read ended its line
    bool reachedEndLine_ = false;
    char cutLine_[kBodyCut];  // an over-long body line's first bytes, kept while its rest is passed
    std::string_view unendedLine_;  // the last body line that did not end in its room, as kept
    // The head just read (its header line, head lines and mark line), left where the stream
    // holds it and digested only when the mail is to be known: most mails are passed over,
    // and their heads are never copied. A piece the line rule made is copied, a piece's room
    // each, and so are those before it, so that the stream holds no bytes of it.
    std::vector<HeadPiece> head_;
    std::size_t headPieces_ = 0;
    std::vector<char> copies_;
    bool gathering_ = false;
    Digest identity_;  // of the mail's pieces so far, each ended one with its newline
};

// Inline, and each line searched once, for its newline and for the end clue's first byte
// together: every body line of a kept mail comes this way, and most are no end line. Neither
// the piece nor the line is handed to a call, so both stay in registers: read back whole from
// memory, the line was one 16-byte load of the two 8-byte stores just made, which the processor
// cannot forward, and a run that keeps every mail of 20 MB took 5.5% more processor time
// (user and system, medians of 61 alternated runs).
inline MailReader::Line MailReader::nextBodyLine(std::string_view& line) {
    capture_.release();
    LinePiece piece;
    bool mayEnd;
    if (!capture_.readLineNoting(kBodyLineRoom, endMark_, piece, mayEnd)) {
        reachedEndLine_ = false;
        return Line::CaptureEnded;
    }
    if (!piece.ended) {
        // The line comes back in a member, so that neither it nor the piece is handed to a call.
        const Line result = unendedBodyLine(piece.text, piece.length);
        line = unendedLine_;
        return result;
    }
    line = piece.text;
    gather(line, true);
    if (!mayEnd && !everyLineMayEnd_) {
        reachedEndLine_ = false;
        return Line::Body;
    }
    return isMailEnd(line, true) ? Line::End : Line::Body;
}

}  // namespace tr
