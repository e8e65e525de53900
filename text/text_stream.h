// A buffered file stream with the text mode of the capture and command files: files are opened
// in binary, reading drops every CR and stops for good at a Ctrl-Z, writing turns each newline
// into CR LF. Offsets are file offsets (CR bytes counted). A mode holding "b" is binary.
// Lines are read by one reader, readLine, as views into the stream that hold until its next
// read or write; a reader that keeps them longer asks the stream to hold their bytes (hold).
// Failures are reported by results (false, -1) and leave errno as the system set it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "text/byte_search.h"

namespace tr {

class Digest;

// A piece of a line as the stream hands it out, with the CR, Ctrl-Z and NUL rules applied.
struct LinePiece {
    // Where the piece ends as a C string does, at its first NUL byte; text.data() holds all
    // length bytes. Newline not included.
    std::string_view text;
    std::size_t length = 0;  // the piece's bytes, NUL bytes included, newline not
    bool ended = false;      // the piece ended its line: its newline was read
    // The text stands in the stream's buffer, where a hold keeps it; else it was made by the
    // line rule in the stream's own piece, which the next read overwrites, held or not.
    bool inBuffer = false;
};

class TextStream {
public:
    // What one read of the file asks for: the buffer's size, less any room a hold made.
    static constexpr std::size_t kReadSize = 128 * 1024;

    TextStream() = default;
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    ~TextStream();

    // Modes as the standard library knows them: "r", "w", "a", each optionally with "+", "t", "b";
    // "x" with "w" fails when the file exists already.
    // A directory is refused (EISDIR): it holds no text.
    bool open(const char* path, const char* mode);
    // Takes fd, opened by the caller as mode says (without the creation flags), as the stream's
    // own file; it is closed with the stream.
    void adopt(int fd, const char* mode);
    bool isOpen() const { return fd_ >= 0; }

    // Reads the next piece of a line: the line, or its first room bytes counting its newline
    // (what fgets with room + 1 bytes of buffer reads). It holds until the next read or write.
    // False when nothing could be read (end of file or a read error).
    bool readLine(std::size_t room, LinePiece& piece);
    // readLine that also tells whether mark (neither CR nor LF) may stand in the piece: false
    // only when none of its bytes is mark. A common line is searched once for its newline and
    // for mark; a piece the line rule makes may always hold it.
    bool readLineNoting(std::size_t room, char mark, LinePiece& piece, bool& mayHoldMark);
    // The same piece copied to buffer as fgets leaves it: newline kept, NUL-terminated, length
    // its bytes; at most size - 1 of them. For the readers that keep what they read.
    bool getLine(char* buffer, std::size_t size, std::size_t& length) {
        LinePiece piece;
        if (size < 2 || !readLine(size - 1, piece)) return false;
        std::memcpy(buffer, piece.text.data(), piece.length);
        length = piece.length;
        if (piece.ended) buffer[length++] = '\n';
        buffer[length] = '\0';
        return true;
    }
    // Passes over the lines ahead that cannot hold clue (which holds no CR or LF) in any piece
    // readLine(room) would read of them; the number of newlines passed. It stops at the first
    // line that may, after those of its pieces that cannot, and wherever a line needs more than
    // its bytes up to CR LF (a Ctrl-Z, a lone CR, the buffer's end), so a reader that goes on
    // with readLine(room) meets the same pieces, less only those. An empty clue passes nothing.
    std::size_t skipLinesWithout(std::string_view clue, std::size_t room) {
        return clueAtReadPosition(clue) ? 0 : skipLinesWithoutSearching(clue, room);
    }
    // The newlines read or passed over so far: the next piece belongs to line linesEnded() + 1.
    long long linesEnded() const { return linesEnded_; }

    // Holds the bytes read from the read position on, until release() or another hold(), which
    // holds from the read position then: a refill moves them ahead of the bytes it reads rather
    // than drop them, and makes room for them when they need more. held() is where they stand
    // now, up to the read position; it moves at a refill, so a reader keeps where each of its
    // pieces stands in it, not its address, and finds it again there after any read. Every piece
    // read since with inBuffer keeps its place so; what the line rule read into its own pieces
    // across a refill is not kept. A hold keeps all the bytes its pieces stand in, so a reader
    // holds only as long as it must. An open, a close, a seek or a write ends it.
    void hold() { holdAt_ = readPos_; }
    void release() { holdAt_ = kNothingHeld; }
    std::string_view held() const {
        if (holdAt_ == kNothingHeld) return {};
        return {buffer_.get() + holdAt_, readPos_ - holdAt_};
    }
    // The bytes the stream's buffer takes, the room a hold made included.
    std::size_t bufferSize() const { return buffer_ != nullptr ? bufferSize_ : 0; }

    // A stream opened for reading only refuses every write at once (false, errno EBADF) and
    // stays good for reading.
    bool write(const char* data, std::size_t size);
    bool write(const char* text);
    // Formatted write; the number of bytes formatted, or -1 when the stream fails.
#ifdef __MINGW32__
    int printf(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
#else
    int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif

    long long tell();
    bool seek(long long offset);
    bool flush();
    // Forgets what is buffered for writing, unwritten: for a writer that takes its writes back.
    void discardPending() { pending_ = 0; }
    bool sync();   // flushes to stable storage; a stream that cannot be synced (a device) is fine
    bool close();  // flushes and closes; false when either failed

    int fd() const { return fd_; }
    bool failed() const { return failed_; }

    // Feeds digest every byte read from the file: those read so far (read again from the file,
    // which is then back where it was) and those read from now on. False when the bytes read so
    // far cannot be read again; failed() then says so.
    bool digestInto(Digest* digest);
    // Reads what the file still holds after the text read so far; true when that is nothing,
    // or nothing but Ctrl-Z bytes after the Ctrl-Z that ended the text. False when text is left
    // unread or a read fails (failed() then tells). With a read limit, the file ends there.
    bool restIsEndOfText();
    // Reading meets the end of the file once limit bytes have been read since the open, also in
    // the middle of a line (its piece then has no newline), and bytes behind the limit are never
    // read; -1, the default, reads to the file's end. For a file that may grow while it is read:
    // it is read as long as it was when it was opened. A file that ends short of the limit ends
    // there for good, however it grows after. Set after the open: an open forgets it.
    void setReadLimit(long long limit) { readLimit_ = limit; }
    // The bytes read from the file since it was opened: short of the read limit after the end
    // was met only when the file was shorter than that by then.
    long long bytesRead() const { return bytesRead_; }

private:
    // Whether the bytes at the read position, before any stop of the common rule, begin with
    // clue: a header line mostly follows an end line at once, and then nothing is passed.
    bool clueAtReadPosition(std::string_view clue) const {
        if (clue.empty() || readPos_ + clue.size() > plainEnd_ || !text_ || !isOpen()) return false;
        return sameBytes(buffer_.get() + readPos_, clue.data(), clue.size());
    }
    static constexpr std::size_t kNothingHeld = static_cast<std::size_t>(-1);

    std::size_t skipLinesWithoutSearching(std::string_view clue, std::size_t room);
    bool fill(std::size_t keptUpTo);
    bool fill() { return fill(readPos_); }
    void moveHeld(std::size_t keptUpTo);
    bool readLineByTheRule(std::size_t room, LinePiece& piece);
    std::size_t findPlainEnd(std::size_t from) const;
    std::size_t findNul(std::size_t from) const;
    void findStopAndNul();
    std::string_view beforeNul(std::string_view text);
    void findStopAgainIfPassed();
    template <class Search>
    const char* commonLine(std::size_t room, std::size_t& plain, Search findEnd);
    bool commonPiece(const char* start, std::size_t plain, LinePiece& piece);
    bool stopReading();
    bool startWriting();
    bool appendRaw(const char* data, std::size_t size);

    int fd_ = -1;
    bool text_ = true;
    bool readOnly_ = false;  // opened with "r" and no "+"
    bool failed_ = false;
    bool endOfText_ = false;  // a Ctrl-Z was met
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
    // Where a read puts its bytes: the room before them is for held bytes, and stays once a
    // hold made it. Writes are buffered from the buffer's start.
    std::size_t readStart_ = 0;
    std::size_t holdAt_ = kNothingHeld;  // the first held byte
    std::size_t readPos_ = 0;
    std::size_t readEnd_ = 0;
    // Text mode, for the bytes read: the first Ctrl-Z or CR that no LF follows at or after the
    // read position (readEnd_ when none). A line before it is read by the common rule alone.
    // 0 in binary mode, while the stream is closed and once it failed.
    std::size_t plainEnd_ = 0;
    // Text mode: the first NUL byte at or after the place it was last looked for from (readEnd_
    // when none). A line that ends before it holds none.
    std::size_t nulAt_ = 0;
    std::size_t pending_ = 0;  // bytes waiting to be written
    Digest* digest_ = nullptr;
    std::string piece_;  // a piece read by the line rule: one that is not its bytes in the buffer
    long long linesEnded_ = 0;
    long long bytesRead_ = 0;  // from the file, since it was opened
    long long readLimit_ = -1;  // bytesRead_ never goes past it; -1 when there is none
};

// Inline: the scan reads the head of every mail with it, and most lines are common.
inline bool TextStream::readLine(std::size_t room, LinePiece& piece) {
    std::size_t plain;
    auto findEnd = [](const char* p, std::size_t size) { return findNewline(p, size); };
    const char* start = room > 0 ? commonLine(room, plain, findEnd) : nullptr;
    if (start == nullptr) return readLineByTheRule(room, piece);
    return commonPiece(start, plain, piece);
}

// Inline: a kept mail's every body line comes this way.
inline bool TextStream::readLineNoting(std::size_t room, char mark, LinePiece& piece, bool& mayHoldMark) {
    std::size_t plain;
    bool marked = true;
    auto findEnd = [mark, &marked](const char* p, std::size_t size) {
        return findNewlineNoting(p, size, mark, marked);
    };
    const char* start = room > 0 ? commonLine(room, plain, findEnd) : nullptr;
    if (start == nullptr) {
        // The rule reads into a piece of its own, so that the caller's piece is never handed to
        // a call and stays in registers (see MailReader::nextBodyLine).
        mayHoldMark = true;
        LinePiece made;
        const bool read = readLineByTheRule(room, made);
        piece = made;
        return read;
    }
    mayHoldMark = marked;
    return commonPiece(start, plain, piece);
}

// The piece of a common line, its text up to any NUL.
inline bool TextStream::commonPiece(const char* start, std::size_t plain, LinePiece& piece) {
    std::size_t size = plain;
    if (start + plain > buffer_.get() + nulAt_) size = beforeNul({start, plain}).size();
    ++linesEnded_;
    piece.text = {start, size};
    piece.length = plain;
    piece.ended = true;
    piece.inBuffer = true;
    return true;
}

// The common line, when the read position holds one: whole in the buffer and within room bytes,
// before any Ctrl-Z and any lone CR, so that its one CR can only be the one before its newline.
// Its text (plain bytes, without CR and newline) is at the result; the read position moves past
// it. findEnd is the newline search. Null when the line needs the general loop, which also finds
// the next stop once the read position has passed one. The stop is 0 in binary mode, on a closed
// stream and on one that failed, so that no line is common then.
template <class Search>
inline const char* TextStream::commonLine(std::size_t room, std::size_t& plain, Search findEnd) {
    if (readPos_ >= plainEnd_) return nullptr;
    const char* start = buffer_.get() + readPos_;
    const char* newline = findEnd(start, std::min(plainEnd_ - readPos_, room));
    if (newline == nullptr) return nullptr;
    plain = static_cast<std::size_t>(newline - start);
    readPos_ += plain + 1;
    if (plain > 0 && newline[-1] == '\r') --plain;
    return start;
}

}  // namespace tr
