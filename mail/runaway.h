// A command mail whose body ran to the end of the capture without an end line: what the rest of
// the capture holds, read once more, for the words that tell the operator why. Only a run that
// met such a mail asks; nothing here changes or decides anything.
#pragma once

#include <cstdint>

#include "mail/mail_log_format.h"

namespace tr {

struct Runaway {
    std::int64_t headerLines = 0;  // lines after the mail's header line that begin a mail
    // Lines that end in spaces or tabs and would end a mail without them: a terminal program
    // that pads its lines.
    std::int64_t paddedEndLines = 0;
};

// Reads the capture at path after line headerLine, up to readLimit bytes from its start (-1:
// to its end); false when it cannot be read.
bool describeRunaway(const char* path, long long readLimit, const MailLogFormat& format, long long headerLine,
                     Runaway& runaway);

}  // namespace tr
