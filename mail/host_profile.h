// What makes one of the four programs itself: its banner line, its name for the usage text, and
// how it makes its host's mail-log format from the loaded configuration.
#pragma once

#include <memory>
#include <string>

#include "config/config_store.h"
#include "mail/mail_log_format.h"

namespace tr {

struct HostProfile {
    const char* bannerLine;   // the banner's second line, without its newline
    const char* programName;  // as the usage text shows it, e.g. "TRCMDKT"
    const char* command;      // the executable's name, e.g. "trcmdkt"
    const char* version;
    const char* keysHelp;     // the configuration keys the program reads, a line each
    // Null, with the one-line message in error, when the configuration does not fit the format.
    std::unique_ptr<MailLogFormat> (*makeFormat)(ConfigStore& store, std::string& error);
};

}  // namespace tr
