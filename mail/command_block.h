// The command block writer: turns the body of one kept command mail into one command block,
// reading the body from the mail reader up to and including the mail's end line, so the
// driver's scan goes on behind the mail. The block is gathered whole, with its CR LF line ends,
// in a buffer the caller keeps from mail to mail; the caller hands it to the run's transaction
// once it knows the mail was not taken before. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_store.h"
#include "mail/mail_reader.h"
#include "text/byte_search.h"

namespace tr {

// What a block's header lines take from the store, read once per run.
struct BlockSettings {
    std::string netIdTail;  // "/" and NETID, after the sender ID on the SenderNetID: line
    std::string upFileLine; // the whole UpFile: line, UPFILE "/" UPFMT
    static BlockSettings fromStore(ConfigStore& store);
};

// One block being gathered, with its line ends; the buffer is kept from block to block.
class CommandBlock {
public:
    void clear() {
        size_ = 0;
        lines_ = 0;
    }
    void writeLine(std::string_view text);
    // One line made of three texts, as if they were one.
    void writeLine(std::string_view first, std::string_view second, std::string_view third);
    std::string_view bytes() const { return {buffer_.get(), size_}; }
    std::size_t lines() const { return lines_; }
    // The body's lines: every line but the four of the frame (Start, SenderNetID:, UpFile:, End).
    std::size_t bodyLines() const { return lines_ >= 4 ? lines_ - 4 : 0; }

private:
    // Room for size more bytes at the block's end, which then counts them as its own.
    char* room(std::size_t size) {
        if (capacity_ - size_ < size) grow(size);
        char* at = buffer_.get() + size_;
        size_ += size;
        return at;
    }
    void grow(std::size_t size);

    std::unique_ptr<char[]> buffer_;
    std::size_t size_ = 0, capacity_ = 0, lines_ = 0;
};

// Inline, with the buffer's one size check: every line of every kept mail comes this way. Against
// std::string appends, a run that keeps every mail executes 8% fewer instructions (97 M for 105 M
// on a 5 MB capture) and takes 2 to 4% less wall time (20 MB, medians of 21 and 41 pairs on a
// shared machine; 7% fewer user cycles).
inline void CommandBlock::writeLine(std::string_view text) {
    ++lines_;
    char* at = room(text.size() + 2);
    copyBytes(at, text.data(), text.size());
    std::memcpy(at + text.size(), "\r\n", 2);
}

enum class BlockResult {
    Gathered,       // a whole block is in the buffer
    NothingToRead,  // the capture ended right after the mark line: no block
    ReadFailed,     // the mail could not be read to its end
};

// Gathers the block of the mail whose head the reader has just read into block (cleared first).
BlockResult gatherCommandBlock(MailReader& mail, const char* senderId, const BlockSettings& settings,
                               CommandBlock& block);

}  // namespace tr
