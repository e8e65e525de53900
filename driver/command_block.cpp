// Why the writer works as it does:
// - The command file is one transaction for the whole run (CommandFile): the writer only hands
//   it lines, and a stop anywhere takes every block of the run back off the file.
// - The marker lines of a block ("Start.FL.Command", "End.FL.Command", "SenderNetID:...",
//   "UpFile:...") never pass from a body into the file, so no sender can forge a block or
//   speak for another sender. A dropped line takes the line after it along, unwritten.
// - Every line that is discarded unwritten is still tested as the mail's end, so a block never
//   runs on into the following mails.
// - A block whose mail cannot be read to its end is a stop: the driver rolls the run back.
#include "driver/command_block.h"

#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "text/string_helpers.h"

namespace tr {

namespace {

constexpr int kBodyReadSize = 260;   // a body line keeps up to 258 bytes and its newline
constexpr int kChunkReadSize = 250;  // the rest of an over-long line is read and dropped in these
constexpr long kBodyCut = 250;       // an over-long line keeps this many bytes at most

bool beginsWithFolded(const char* line, const char* prefix) {
    for (; *prefix != '\0'; ++line, ++prefix)
        if (upcaseAsciiByte(*line) != upcaseAsciiByte(*prefix)) return false;
    return true;
}

bool equalsFolded(const char* line, const char* text) {
    return beginsWithFolded(line, text) && line[std::strlen(text)] == '\0';
}

// Every marker begins with E, S or U, in either case; most body lines are none of them.
bool mayBeMarker(const char* line) {
    const char first = upcaseAsciiByte(*line);
    return first == 'E' || first == 'S' || first == 'U';
}

bool isDropped(const char* line, bool parameterOpen) {
    return (!parameterOpen && equalsFolded(line, "End.Parameter")) || beginsWithFolded(line, "SenderNetID:") ||
           beginsWithFolded(line, "UpFile:") || equalsFolded(line, "Start.FL.Command") ||
           equalsFolded(line, "End.FL.Command");
}

const char* orNull(const char* value) { return value != nullptr ? value : "(null)"; }

// Reads a line that is thrown away unwritten; true when it is the mail's end line or the file
// has ended, either of which closes the block.
bool discardedLineEndsBlock(TextFile& mail, const MailLogFormat& format) {
    char spare[kLineReadSize + 1];
    std::string_view line;
    return !readMailLine(mail, spare, line) || format.isMailEnd(line);
}

// Drops the rest of an over-long line, up to and including its newline.
void skipRestOfLine(TextFile& mail) {
    LinePiece piece;
    while (mail.stream().readLine(kChunkReadSize - 1, piece))
        if (piece.ended) return;
}

// Reads the next body line into line, newline removed and an over-long line cut; false at the
// end of the file.
bool readBodyLine(TextFile& mail, char* line) {
    std::size_t length;
    if (!mail.stream().getLine(line, kBodyReadSize, length)) return false;
    if (line[length - 1] == '\n') {
        line[length - 1] = '\0';
    } else if (length > static_cast<std::size_t>(kBodyCut)) {
        skipRestOfLine(mail);
        cutAtBytes(line, kBodyCut);
    }
    return true;
}

}  // namespace

BlockSettings BlockSettings::fromStore(ConfigStore& store) {
    return {std::string("/") + orNull(store.findFirst("NETID", nullptr)),
            std::string("UpFile:") + orNull(store.findFirst("UPFILE", nullptr)) + "/" +
                orNull(store.findFirst("UPFMT", nullptr))};
}

BlockResult appendCommandBlock(TextFile& mail, const char* senderId, const BlockSettings& settings,
                               const MailLogFormat& format, CommandFile& file) {
    // The line right after the mark line is never written.
    char line[kBodyReadSize + 1];
    std::string_view first;
    if (!readMailLine(mail, line, first)) return BlockResult::NothingToRead;
    bool ended = format.isMailEnd(first);

    switch (file.beginBlock()) {
    case CommandFileStatus::Ok: break;
    case CommandFileStatus::CannotOpen: return BlockResult::CannotOpen;
    case CommandFileStatus::Locked: return BlockResult::Locked;
    case CommandFileStatus::WriteFailed: return BlockResult::WriteFailed;
    }
    file.writeLine("Start.FL.Command");
    file.writeLine("SenderNetID:", senderId, settings.netIdTail);
    file.writeLine(settings.upFileLine.c_str());

    bool parameterOpen = false;
    while (!ended && readBodyLine(mail, line)) {
        if (format.isMailEnd(line)) break;
        if (mayBeMarker(line)) {
            if (equalsFolded(line, "Start.Parameter")) parameterOpen = true;
            if (isDropped(line, parameterOpen)) {
                ended = discardedLineEndsBlock(mail, format);
                continue;
            }
            if (equalsFolded(line, "End.Parameter")) parameterOpen = false;
        }
        file.writeLine(line);
    }
    // A read error is no end of the mail: the block would carry half an order.
    if (mail.stream().failed()) return BlockResult::ReadFailed;
    if (parameterOpen) file.writeLine("End.Parameter");
    file.writeLine("End.FL.Command");
    return file.endBlock() == CommandFileStatus::Ok ? BlockResult::Written : BlockResult::WriteFailed;
}

}  // namespace tr
