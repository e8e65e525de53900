// Why the writer works as it does:
// - The command file is one transaction for the whole run (CommandFile): the writer only hands
//   it lines, and a stop anywhere takes every block of the run back off the file.
// - The marker lines of a block ("Start.FL.Command", "End.FL.Command", "SenderNetID:...",
//   "UpFile:...") never pass from a body into the file, so no sender can forge a block or
//   speak for another sender. A dropped line takes the line after it along, unwritten.
// - Every line that is discarded unwritten is still tested as the mail's end, so a block never
//   runs on into the following mails.
// - A block whose mail cannot be read to its end is a stop: the driver rolls the run back.
#include "mail/command_block.h"

#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace tr {

namespace {

bool beginsWithFolded(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upcaseAsciiByte(line[i]) != upcaseAsciiByte(prefix[i])) return false;
    return true;
}

bool equalsFolded(std::string_view line, std::string_view text) {
    return line.size() == text.size() && beginsWithFolded(line, text);
}

// Every marker begins with E, S or U, in either case; most body lines are none of them.
bool mayBeMarker(std::string_view line) {
    if (line.empty()) return false;
    const char first = upcaseAsciiByte(line[0]);
    return first == 'E' || first == 'S' || first == 'U';
}

bool isDropped(std::string_view line, bool parameterOpen) {
    return (!parameterOpen && equalsFolded(line, "End.Parameter")) || beginsWithFolded(line, "SenderNetID:") ||
           beginsWithFolded(line, "UpFile:") || equalsFolded(line, "Start.FL.Command") ||
           equalsFolded(line, "End.FL.Command");
}

const char* orNull(const char* value) { return value != nullptr ? value : "(null)"; }

}  // namespace

BlockSettings BlockSettings::fromStore(ConfigStore& store) {
    return {std::string("/") + orNull(store.findFirst("NETID", nullptr)),
            std::string("UpFile:") + orNull(store.findFirst("UPFILE", nullptr)) + "/" +
                orNull(store.findFirst("UPFMT", nullptr))};
}

BlockResult appendCommandBlock(MailReader& mail, const char* senderId, const BlockSettings& settings,
                               CommandFile& file) {
    using Line = MailReader::Line;
    // The line right after the mark line is never written.
    const Line first = mail.passLine();
    if (first == Line::CaptureEnded) return BlockResult::NothingToRead;
    bool ended = first == Line::End;

    switch (file.beginBlock()) {
    case CommandFileStatus::Ok: break;
    case CommandFileStatus::CannotOpen: return BlockResult::CannotOpen;
    case CommandFileStatus::Locked: return BlockResult::Locked;
    case CommandFileStatus::WriteFailed: return BlockResult::WriteFailed;
    }
    file.writeLine("Start.FL.Command");
    file.writeLine("SenderNetID:", senderId, settings.netIdTail);
    file.writeLine(settings.upFileLine);

    bool parameterOpen = false;
    std::string_view line;
    while (!ended && mail.nextBodyLine(line) == Line::Body) {
        if (mayBeMarker(line)) {
            if (equalsFolded(line, "Start.Parameter")) parameterOpen = true;
            if (isDropped(line, parameterOpen)) {
                ended = mail.passLine() != Line::Body;
                continue;
            }
            if (equalsFolded(line, "End.Parameter")) parameterOpen = false;
        }
        file.writeLine(line);
    }
    // A read error is no end of the mail: the block would carry half an order.
    if (mail.readFailed()) return BlockResult::ReadFailed;
    if (parameterOpen) file.writeLine("End.Parameter");
    file.writeLine("End.FL.Command");
    return file.endBlock() == CommandFileStatus::Ok ? BlockResult::Written : BlockResult::WriteFailed;
}

}  // namespace tr
