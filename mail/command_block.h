// The command block writer: turns the body of one kept command mail into one command block of
// the run's command file, reading the body from the mail reader up to and including the mail's
// end line, so the driver's scan goes on behind the mail. The block is handed to the run's one
// command file, which keeps the run as one transaction; the result says whether it went in whole.
#pragma once

#include <string>

#include "config/config_store.h"
#include "ledger/command_file.h"
#include "mail/mail_reader.h"

namespace tr {

// What a block's header lines take from the store, read once per run.
struct BlockSettings {
    std::string netIdTail;  // "/" and NETID, after the sender ID on the SenderNetID: line
    std::string upFileLine; // the whole UpFile: line, UPFILE "/" UPFMT
    static BlockSettings fromStore(ConfigStore& store);
};

enum class BlockResult {
    Written,        // a whole block was appended
    NothingToRead,  // the capture ended right after the mark line; the file was not opened
    CannotOpen,     // the command file could not be opened (or TRCMDFILE is not set)
    Locked,         // another process kept the command file locked
    WriteFailed,    // a write failed, or the journal could not be written
    ReadFailed,     // the mail could not be read to its end
};

BlockResult appendCommandBlock(MailReader& mail, const char* senderId, const BlockSettings& settings,
                               CommandFile& commandFile);

}  // namespace tr
