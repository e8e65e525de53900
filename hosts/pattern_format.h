// The one mail-log format of the hosts whose captures are recognised by configured patterns
// (KTBBS, VS, BIG-Model). Such hosts differ only in the shape of a mail's head (HeadShape): a
// host's factory loads the patterns and states its shape; the format tests the lines.
#pragma once

#include <memory>

#include "mail/mail_log_format.h"
#include "hosts/mail_patterns.h"

namespace tr {

// The format keeps pointing into the texts the patterns name.
std::unique_ptr<MailLogFormat> makePatternFormat(const MailPatterns& patterns, const HeadShape& shape);

}  // namespace tr
