// The contract between the run driver and a host's mail-log format: how a host's capture shows
// where a mail begins, whether it is a command mail, whose it is, and where it ends. A format
// only tests lines and reads the mail's head; it never writes and never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/text_file.h"

namespace tr {

enum class HeadResult { EndOfLog, NotCommand, CommandMail };

// The longest sender ID any format cuts; the caller's area holds it and a terminator.
inline constexpr std::size_t kSenderIdMax = 21;

// Every line the driver and the formats read is read with this size: 254 bytes at most.
inline constexpr int kLineReadSize = 255;

class MailLogFormat {
public:
    virtual ~MailLogFormat() = default;
    // Lines come with their newline removed, as texts that end where the line ends as a C string
    // (at its first NUL byte); no NUL need follow them.
    virtual bool isMailHeader(std::string_view line) const = 0;
    // Reads the rest of the head from mail, up to the line that must be the mark line, and
    // fills senderId (kSenderIdMax + 1 bytes), which counts only with CommandMail.
    virtual HeadResult readMailHead(TextFile& mail, std::string_view headerLine, char* senderId) const = 0;
    virtual bool isMailEnd(std::string_view line) const = 0;
    // Bytes that every line isMailHeader or isMailEnd accepts holds one after another, so the
    // scan passes over the lines that lack them untested; empty when a format knows none.
    virtual std::string_view headerClue() const { return {}; }
    virtual std::string_view endClue() const { return {}; }
};

// The sender ID: width bytes of line from byte from (fewer where the line ends), cut by bytes,
// then without spaces and tabs. width is at most kSenderIdMax.
void cutSenderId(std::string_view line, std::size_t from, std::size_t width, char* senderId);

// Reads one line of the capture, kLineReadSize at most, with its newline removed, as text that
// holds until the next read; spare (kLineReadSize + 1 bytes) takes a line that cannot be left
// where it stands in the stream's buffer. False at the end of the file.
inline bool readMailLine(TextFile& mail, char* spare, std::string_view& line) {
    (void)spare;
    LinePiece piece;
    if (!mail.stream().readLine(kLineReadSize - 1, piece)) return false;
    line = piece.text;
    return true;
}

// A line as a NUL-terminated text, for the tests that take C strings.
class LineString {
public:
    explicit LineString(std::string_view line);
    const char* c_str() const { return text_; }

private:
    char room_[kLineReadSize + 1];  // what the line reads hold
    std::string longer_;
    const char* text_;
};

}  // namespace tr
