// The three line patterns that KTBBS, VS and BIG-Model captures are recognised by, taken from
// the configuration: FHEAD for a mail's header line, MAILHEAD for the line that marks a command
// mail, MAILEND for a mail's end line. A pattern key without a value is a configuration error.
#pragma once

#include <string>

#include "config/config_store.h"

namespace tr {

struct MailPatterns {
    const char* header;
    const char* mark;
    const char* end;
};

// False, with the message for the first missing key in error, when a pattern is not set.
bool loadMailPatterns(ConfigStore& store, MailPatterns& patterns, std::string& error);

}  // namespace tr
