// The three line patterns that KTBBS, VS and BIG-Model captures are recognised by, taken from
// the configuration: FHEAD for a mail's header line, MAILHEAD for the line that marks a command
// mail, MAILEND for a mail's end line. A pattern key without a value is a configuration error.
// The patterns are tested against every line of a capture, so they are kept with their star
// runs collapsed, which matches the same lines (a long run costs once, not on every line).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "config/config_store.h"

namespace tr {

struct MailPatterns {
    const char* header;
    const char* mark;
    const char* end;
    // The texts the three point into, shared by every copy.
    std::shared_ptr<const std::array<std::string, 3>> texts;
};

// False, with the message for the first missing key in error, when a pattern is not set.
bool loadMailPatterns(ConfigStore& store, MailPatterns& patterns, std::string& error);

}  // namespace tr
