// The command block writer: turns the body of one kept command mail into one command block at
// the end of the command file, reading the body from the open command mail up to and including
// the mail's end line, so the driver's scan goes on behind the mail. The command file is opened
// for each block and closed after it; the result says whether the block reached it whole.
#pragma once

#include "config/config_store.h"
#include "driver/mail_log_format.h"
#include "text/text_file.h"

namespace tr {

// The settings every block uses, read from the store once per run; null where not set.
struct CommandFileSettings {
    const char* path;      // TRCMDFILE
    const char* netId;     // NETID
    const char* upFile;    // UPFILE
    const char* upFormat;  // UPFMT
    static CommandFileSettings fromStore(ConfigStore& store);
};

enum class BlockResult {
    Written,        // a whole block was appended
    NothingToRead,  // the capture ended right after the mark line; the file was not opened
    CannotOpen,     // the command file could not be opened (or TRCMDFILE is not set)
    WriteFailed,    // a write or the close failed: the block may be incomplete in the file
};

BlockResult appendCommandBlock(TextFile& mail, const char* senderId, const CommandFileSettings& settings,
                               const MailLogFormat& format);

// Flushes the command file and its directory to stable storage; a device that cannot be
// synced is not a failure.
bool syncCommandFile(const char* path);

}  // namespace tr
