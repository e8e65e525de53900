// The one mail-log format of the hosts whose captures are recognised by configured patterns
// (KTBBS, VS, BIG-Model). Such hosts differ only in the shape of a mail's head: which line holds
// the sender's ID, at which bytes, and how many lines stand between the header line and the mark
// line. A host's factory loads the patterns and states its shape; the format does the rest.
#pragma once

#include <cstddef>
#include <memory>

#include "driver/mail_log_format.h"
#include "hosts/mail_patterns.h"

namespace tr {

enum class IdLine {
    Header,  // the ID is cut from every mail's header line
    Mark,    // the ID is cut from the mark line, so only a command mail has one
};

struct HeadShape {
    IdLine idLine;
    std::size_t idColumn;      // the ID's first byte, from 0
    std::size_t idWidth;       // bytes, at most kSenderIdMax
    int linesPassedOver;       // head lines after the header line that are read and never tested
};

// The format keeps pointing into the texts the patterns name.
std::unique_ptr<MailLogFormat> makePatternFormat(const MailPatterns& patterns, const HeadShape& shape);

}  // namespace tr
