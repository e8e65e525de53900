// The contract between the mail grammar and a host's mail-log format: a host tells which line
// begins a mail, which marks a command mail and which ends one, and gives the shape of a mail's
// head (where the sender's ID stands, how many lines lie between the header and the mark line).
// The grammar (mail/mail_reader.h) does all the reading; a format only tests lines, never
// reads, never writes and never fails.
#pragma once

#include <cstddef>
#include <string_view>

namespace tr {

// The longest sender ID any format cuts; the caller's area holds it and a terminator.
inline constexpr std::size_t kSenderIdMax = 21;

enum class IdLine {
    Header,  // the ID is cut from every mail's header line
    Mark,    // the ID is cut from the mark line, so only a command mail has one
};

struct HeadShape {
    IdLine idLine;
    std::size_t idColumn;  // the ID's first byte, from 0
    std::size_t idWidth;   // bytes, at most kSenderIdMax
    int linesPassedOver;   // head lines after the header line that are read and never tested
};

class MailLogFormat {
public:
    explicit MailLogFormat(const HeadShape& shape) : shape_(shape) {}
    virtual ~MailLogFormat() = default;
    // Lines come with their newline removed, as texts that end where the line ends as a C string
    // (at its first NUL byte).
    virtual bool isMailHeader(std::string_view line) const = 0;
    virtual bool isMarkLine(std::string_view line) const = 0;
    virtual bool isMailEnd(std::string_view line) const = 0;
    // Bytes that every line isMailHeader or isMailEnd accepts holds one after another, so the
    // scan passes over the lines that lack them untested; empty when a format knows none.
    virtual std::string_view headerClue() const { return {}; }
    virtual std::string_view endClue() const { return {}; }
    const HeadShape& headShape() const { return shape_; }

private:
    HeadShape shape_;
};

}  // namespace tr
