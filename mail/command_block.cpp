// Why the writer works as it does:
// - The block is gathered whole before it goes anywhere: a mail proves taken before only once
//   its end line is read, and then its block is dropped unwritten.
// - The marker lines of a block ("Start.FL.Command", "End.FL.Command", "SenderNetID:...",
//   "UpFile:...") never pass from a body into the file, so no sender can forge a block or
//   speak for another sender. A dropped line takes the line after it along, unwritten.
// - Every line that is discarded unwritten is still tested as the mail's end, so a block never
//   runs on into the following mails.
// - A block whose mail cannot be read to its end is a stop: the driver rolls the run back.
#include "mail/command_block.h"

#include <algorithm>
#include <memory>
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

void CommandBlock::writeLine(std::string_view first, std::string_view second, std::string_view third) {
    ++lines_;
    char* at = room(first.size() + second.size() + third.size() + 2);
    for (std::string_view text : {first, second, third}) {
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
    std::memcpy(at, "\r\n", 2);
}

void CommandBlock::grow(std::size_t size) {
    const std::size_t capacity = std::max({capacity_ * 2, size_ + size, std::size_t{4096}});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ > 0) std::memcpy(grown.get(), buffer_.get(), size_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
}

BlockResult gatherCommandBlock(MailReader& mail, const char* senderId, const BlockSettings& settings,
                               CommandBlock& block) {
    using Line = MailReader::Line;
    block.clear();
    // The line right after the mark line is never written.
    const Line first = mail.passLine();
    if (first == Line::CaptureEnded) return BlockResult::NothingToRead;
    bool ended = first == Line::End;
    block.writeLine("Start.FL.Command");
    block.writeLine("SenderNetID:", senderId, settings.netIdTail);
    block.writeLine(settings.upFileLine);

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
        block.writeLine(line);
    }
    // A read error is no end of the mail: the block would carry half an order.
    if (mail.readFailed()) return BlockResult::ReadFailed;
    if (parameterOpen) block.writeLine("End.Parameter");
    block.writeLine("End.FL.Command");
    return BlockResult::Gathered;
}

}  // namespace tr
