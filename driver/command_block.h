// The command block writer: turns the body of one kept command mail into one command block at
// the end of the command file, reading the body from the open command mail up to and including
// the mail's end line, so the driver's scan goes on behind the mail. The command file is opened
// for each block and closed after it; the result says whether the block reached it whole.
#pragma once

#include "config/config_store.h"
#include "driver/command_file.h"
#include "driver/mail_log_format.h"
#include "text/text_file.h"

namespace tr {

// The values of a block's header lines, read from the store once per run; null where not set.
struct BlockSettings {
    const char* netId;     // NETID
    const char* upFile;    // UPFILE
    const char* upFormat;  // UPFMT
    static BlockSettings fromStore(ConfigStore& store);
};

enum class BlockResult {
    Written,        // a whole block was appended
    NothingToRead,  // the capture ended right after the mark line; the file was not opened
    CannotOpen,     // the command file could not be opened (or TRCMDFILE is not set)
    Locked,         // another process kept the command file locked
    WriteFailed,    // a write or the close failed; the block was cut off the file again
    ReadFailed,     // the mail could not be read to its end; the block was cut off the file again
};

BlockResult appendCommandBlock(TextFile& mail, const char* senderId, const BlockSettings& settings,
                               const MailLogFormat& format, CommandFile& commandFile);

}  // namespace tr
