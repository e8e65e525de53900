#include "driver/run_driver.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "driver/cancel_list.h"
#include "driver/command_block.h"
#include "text/platform.h"
#include "text/string_helpers.h"

namespace tr {

namespace {

struct Counts {
    std::int64_t commands = 0;
    std::int64_t cancelled = 0;
};

int writeFailed(const CommandFile& commandFile, std::FILE* out) {
    std::fputs("Can't Write TR Command File!\n", out);
    if (!commandFile.repaired()) std::fprintf(out, "Can't remove the broken block from %s!\n", commandFile.path());
    return 1;
}

// Passes over the rest of a mail up to and including its end line.
void skipMail(TextFile& mail, const MailLogFormat& format) {
    char line[kLineReadSize + 1];
    while (readHeadLine(mail, line))
        if (format.isMailEnd(line)) return;
}

// Scans the capture; 0 when it was read to its end, else the status of a fatal stop.
int scan(TextFile& mail, const MailLogFormat& format, ConfigStore& store, CommandFile& commandFile,
         Counts& counts, std::FILE* out) {
    const CancelList cancelList(store);
    const BlockSettings settings = BlockSettings::fromStore(store);
    char line[kLineReadSize + 1];
    char senderId[kSenderIdMax + 1];
    while (readHeadLine(mail, line)) {
        if (!format.isMailHeader(line)) continue;
        switch (format.readMailHead(mail, line, senderId)) {
        case HeadResult::EndOfLog: return 0;
        case HeadResult::NotCommand: skipMail(mail, format); continue;
        case HeadResult::CommandMail: break;
        }
        if (cancelList.cancelledBy(senderId) != nullptr) {
            ++counts.cancelled;
            skipMail(mail, format);
            continue;
        }
        switch (appendCommandBlock(mail, senderId, settings, format, commandFile)) {
        case BlockResult::Written:
        case BlockResult::NothingToRead: break;
        case BlockResult::CannotOpen: std::fputs("Can't Make TR Command File!\n", out); return 1;
        case BlockResult::Locked: std::fputs("Command File is locked!\n", out); return 1;
        case BlockResult::WriteFailed: return writeFailed(commandFile, out);
        }
        ++counts.commands;
    }
    return 0;
}

void deleteConfiguredFiles(ConfigStore& store) {
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr))
        sys::removeFile(path);  // a file that cannot be deleted is passed over
}

}  // namespace

void outOfMemory() {
    std::fputs("\nOut of memory!\n", stdout);
    std::fflush(stdout);
    std::_Exit(1);
}

int runDriver(int argumentCount, char** arguments, const HostProfile& profile, std::FILE* out) {
    std::fprintf(out, "<Thornreach> Command Interface\n%s\n%s\n", profile.bannerLine,
                "Converts saved command mail into Thornreach command blocks.");
    if (argumentCount < 2) {
        std::fprintf(out, "\nHELP:%s <.cfg>\n\n", profile.programName);
        return 1;
    }
    std::set_new_handler(outOfMemory);

    ConfigStore store(arguments[1], LoadOnCreate, '&');
    if (store.errorFlags() != 0) {
        std::fputs("Not found .CFG File!\n", out);
        return 1;
    }
    TextFile mail(store.findFirst("CMDMAIL", nullptr), "rt", -1);
    if (mail.error()) {
        std::fputs("No CommandMail.\n\n", out);
        deleteConfiguredFiles(store);
        return 0;
    }
    std::string error;
    std::unique_ptr<MailLogFormat> format = profile.makeFormat(store, error);
    if (!format) {
        std::fputs(error.c_str(), out);
        return 1;
    }
    Counts counts;
    CommandFile commandFile(store.findFirst("TRCMDFILE", nullptr));
    if (int status = scan(mail, *format, store, commandFile, counts, out); status != 0) return status;
    // The blocks must be on stable storage before a deletion can take the capture away.
    if (commandFile.syncRun() != CommandFileStatus::Ok) return writeFailed(commandFile, out);
    std::fprintf(out, "Command:%" PRId64 "\nCancel:%" PRId64 "\n\n", counts.commands, counts.cancelled);
    deleteConfiguredFiles(store);
    return 0;
}

const char* requireSetting(ConfigStore& store, const char* key, std::string& error) {
    const char* value = store.findFirst(key, nullptr);
    if (value == nullptr) error = std::string("Not found ") + key + " in .CFG File!\n";
    return value;
}

}  // namespace tr
