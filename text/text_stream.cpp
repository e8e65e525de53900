// Why a stream of our own: the files' format is the text mode of the hosts the captures come
// from (CR LF, Ctrl-Z as end of file), and it must be the same bytes on every platform, so the
// C library's text mode is never used. One buffer of kReadSize bytes (128 KiB) serves reading or
// writing, whichever the stream did last; a line read is a newline search of that buffer. Reads
// of 128 KiB made the 100 MB scan about 1% faster than reads of 64 KiB (wall time; 0.5 to 1.5%
// in four side-by-side measurements of 31 to 101 alternated runs): fewer calls into the system
// for the same copy, and a buffer that its passes still find in the second-level cache.
// - A line is handed out as a view (LinePiece), never copied on its way: a common line (text,
//   then CR LF or LF, before the buffer's first Ctrl-Z and lone CR) where it stands in the
//   buffer, any other line as the rule makes it, in the stream's own piece. Each buffer is
//   searched once, in one vector pass, for that first stop, so a common line costs one newline
//   search. The CR, Ctrl-Z and NUL rules are applied in readLine alone.
// - Up to the first Ctrl-Z and lone CR of a buffer, a line's pieces are runs of its bytes, so a
//   reader that wants only the lines holding some bytes can have the buffer searched for them
//   and pass over the rest unread (skipLinesWithout).
// - A piece's text ends at its first NUL byte, as a copied line does as a C string: the
//   buffer's first NUL is found when it is filled, and again only once passed.
// - A reader that keeps views past its next read (the mail reader keeps a mail's head until it
//   knows whether the mail is one to know) asks for their bytes to be held, and the stream
//   keeps them; it never calls a reader back. Held bytes are moved to stand just before where
//   the next read puts its bytes, in room that a hold makes once, so every read still asks for
//   the same kReadSize bytes, and a line the rule made across a refill is not held: it is in its
//   piece.
#include "text/text_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "text/byte_search.h"
#include "text/digest.h"

namespace tr {

namespace {

constexpr std::size_t kHeldRoomStep = 4 * 1024;  // the room for held bytes grows by this much
constexpr char kCtrlZ = 0x1A;

bool parseMode(const char* mode, int& flags, bool& text) {
    bool update = std::strchr(mode, '+') != nullptr;
    text = std::strchr(mode, 'b') == nullptr;
    int exclusive = std::strchr(mode, 'x') != nullptr ? O_EXCL : 0;
    switch (mode[0]) {
    case 'r': flags = update ? O_RDWR : O_RDONLY; return true;
    case 'w': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | exclusive; return true;
    case 'a': flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; return true;
    default: errno = EINVAL; return false;
    }
}

}  // namespace

TextStream::~TextStream() {
    if (isOpen()) close();
}

bool TextStream::open(const char* path, const char* mode) {
    if (isOpen()) close();
    int flags;
    if (!parseMode(mode, flags, text_)) return false;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
    fd_ = sys::calls().open(path, flags, 0666);
    if (fd_ < 0) return false;
    // Only a read-only open succeeds on a directory.
    struct stat info;
    if ((flags & (O_WRONLY | O_RDWR)) == 0 && fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
        sys::calls().close(fd_);
        fd_ = -1;
        errno = EISDIR;
        return false;
    }
    adopt(fd_, mode);
    return true;
}

void TextStream::adopt(int fd, const char* mode) {
    if (isOpen() && fd_ != fd) close();
    int flags = O_RDONLY;
    parseMode(mode, flags, text_);
    fd_ = fd;
    buffer_ = std::make_unique<char[]>(kReadSize);
    bufferSize_ = kReadSize;
    readStart_ = 0;
    holdAt_ = kNothingHeld;
    readOnly_ = (flags & (O_WRONLY | O_RDWR)) == 0;
    failed_ = endOfText_ = false;
    readPos_ = readEnd_ = plainEnd_ = nulAt_ = pending_ = 0;
    bytesRead_ = linesEnded_ = 0;
    readLimit_ = -1;
    digest_ = nullptr;
}

// Reads the next bytes of the file into the buffer, which is read through; a hold keeps its
// bytes up to keptUpTo.
bool TextStream::fill(std::size_t keptUpTo) {
    if (endOfText_ || failed_ || !flush()) return false;
    std::size_t room = kReadSize;
    if (readLimit_ >= 0) {
        if (bytesRead_ >= readLimit_) return false;  // the end of the file, as far as this reader goes
        room = static_cast<std::size_t>(std::min<long long>(readLimit_ - bytesRead_, kReadSize));
    }
    if (holdAt_ != kNothingHeld) moveHeld(keptUpTo);
    long long n;
    do n = sys::calls().read(fd_, buffer_.get() + readStart_, room);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0) failed_ = true;
        // Short of the limit, the file was cut: what it may hold later is not the text it held
        // when the limit was set, so it ends here for good.
        if (n == 0 && readLimit_ >= 0) readLimit_ = bytesRead_;
        return false;
    }
    readPos_ = readStart_;
    readEnd_ = readStart_ + static_cast<std::size_t>(n);
    bytesRead_ += n;
    if (digest_ != nullptr) digest_->update(buffer_.get() + readStart_, static_cast<std::size_t>(n));
    if (text_) findStopAndNul();
    return true;
}

// Moves the held bytes up to keptUpTo to end where the next read begins, and makes the room
// before it larger when they need more; the buffer is then read through, its held bytes left.
void TextStream::moveHeld(std::size_t keptUpTo) {
    const std::size_t kept = keptUpTo - holdAt_;
    if (kept > readStart_) {
        const std::size_t room = (kept + kHeldRoomStep - 1) / kHeldRoomStep * kHeldRoomStep;
        auto grown = std::make_unique_for_overwrite<char[]>(room + kReadSize);
        std::memcpy(grown.get() + room - kept, buffer_.get() + holdAt_, kept);
        buffer_ = std::move(grown);
        bufferSize_ = room + kReadSize;
        readStart_ = room;
    } else {
        std::memmove(buffer_.get() + readStart_ - kept, buffer_.get() + holdAt_, kept);
    }
    holdAt_ = readStart_ - kept;
    readPos_ = readEnd_ = readStart_;
    plainEnd_ = nulAt_ = 0;  // found again by the fill
}

// A new buffer's first stop and first NUL, in one pass when it holds neither (most do): the
// search for one goes on alone from where it met the other.
void TextStream::findStopAndNul() {
    const char* bytes = buffer_.get();
    const auto first = static_cast<std::size_t>(findTextStopOrNul(bytes + readPos_, bytes + readEnd_) - bytes);
    if (first < readEnd_ && bytes[first] == '\0') {
        nulAt_ = first;
        plainEnd_ = findPlainEnd(first);
    } else {
        plainEnd_ = first;
        nulAt_ = findNul(first);
    }
}

bool TextStream::digestInto(Digest* digest) {
    digest_ = digest;
    if (digest == nullptr || bytesRead_ == 0) return true;
    const sys::Calls& calls = sys::calls();
    if (calls.seek(fd_, 0, SEEK_SET) != 0 || !digestReads(fd_, bytesRead_, *digest) ||
        calls.seek(fd_, bytesRead_, SEEK_SET) != bytesRead_) {
        failed_ = true;
        plainEnd_ = 0;
    }
    return !failed_;
}

bool TextStream::restIsEndOfText() {
    if (!isOpen() || failed_) return false;
    bool padding = endOfText_;
    endOfText_ = false;  // let fill read on
    for (;;) {
        const char* start = buffer_.get() + readPos_;
        std::size_t size = readEnd_ - readPos_;
        if (size > 0 && (!padding || std::count(start, start + size, kCtrlZ) != static_cast<long>(size))) {
            endOfText_ = true;
            return false;
        }
        readPos_ = readEnd_;
        if (!fill()) break;
    }
    endOfText_ = padding;
    return !failed_;
}

// The first Ctrl-Z or lone CR at or after from, or readEnd_.
std::size_t TextStream::findPlainEnd(std::size_t from) const {
    const char* bytes = buffer_.get();
    return static_cast<std::size_t>(findTextStop(bytes + from, bytes + readEnd_) - bytes);
}

// The first NUL byte at or after from, or readEnd_.
std::size_t TextStream::findNul(std::size_t from) const {
    const char* bytes = buffer_.get();
    const void* nul = std::memchr(bytes + from, '\0', readEnd_ - from);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : readEnd_;
}

// Once the read position has passed the stop (the line rule read over a lone CR), the next one
// is found from there.
inline void TextStream::findStopAgainIfPassed() {
    if (plainEnd_ < readPos_) plainEnd_ = findPlainEnd(readPos_);
}

// Reads one line, or its first room bytes, into piece_: CR bytes are dropped and a Ctrl-Z ends
// the text for good; the piece's text ends at its first NUL byte, as a common line's does. False
// when nothing was read. Never inlined: readLine, which tries the common line first, stays small
// without this loop in it.
[[gnu::noinline]] bool TextStream::readLineByTheRule(std::size_t room, LinePiece& piece) {
    if (!isOpen() || room == 0) return false;
    piece_.clear();
    if (text_) findStopAgainIfPassed();
    std::size_t got = 0;
    auto take = [this, &got](const char* data, std::size_t n) {
        piece_.append(data, n);
        got += n;
    };
    // What the rule reads from here on is copied into the piece: a hold need not keep it.
    std::size_t copiedFrom = readPos_;
    while (got < room) {
        if (readPos_ == readEnd_) {
            if (!fill(copiedFrom)) break;
            copiedFrom = readPos_;
        }
        const char* start = buffer_.get() + readPos_;
        std::size_t span = std::min(readEnd_ - readPos_, room - got);
        const char* newline = static_cast<const char*>(std::memchr(start, '\n', span));
        if (newline != nullptr) span = static_cast<std::size_t>(newline - start) + 1;
        if (text_) {
            // The common line ends in CR LF and holds no other CR: its text, then the newline.
            std::size_t plain = span;
            if (newline != nullptr && newline > start && newline[-1] == '\r') plain = span - 2;
            const char* cr = static_cast<const char*>(std::memchr(start, '\r', plain));
            if (cr != nullptr) plain = static_cast<std::size_t>(cr - start);
            if (const char* z = static_cast<const char*>(std::memchr(start, kCtrlZ, plain))) {
                std::size_t before = static_cast<std::size_t>(z - start);
                take(start, before);
                readPos_ += before;
                endOfText_ = true;
                break;
            }
            if (cr == nullptr && plain + 2 == span) {
                take(start, plain);
                take("\n", 1);
                readPos_ += span;
                break;
            }
            if (cr != nullptr || plain != span) {
                // Up to a CR, which is dropped; what follows it is read as more of the line.
                take(start, plain);
                readPos_ += plain + 1;
                continue;
            }
        }
        take(start, span);
        readPos_ += span;
        if (newline != nullptr) break;
    }
    if (got == 0 || failed_) return false;
    const bool ended = piece_.back() == '\n';
    const std::size_t length = piece_.size() - (ended ? 1 : 0);
    std::string_view text{piece_.data(), length};
    if (const void* nul = std::memchr(piece_.data(), '\0', length))
        text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - piece_.data()));
    linesEnded_ += ended ? 1 : 0;
    piece = {text, length, ended};
    return true;
}

// The part of a line's text in the buffer before its first NUL byte; the NUL last found may lie
// before the line, and then the next is looked for. Never inlined: lines rarely hold a NUL.
[[gnu::noinline]] std::string_view TextStream::beforeNul(std::string_view text) {
    const auto start = static_cast<std::size_t>(text.data() - buffer_.get());
    if (nulAt_ < start) nulAt_ = findNul(start);
    return text.substr(0, std::min(text.size(), nulAt_ - start));
}

std::size_t TextStream::skipLinesWithoutSearching(std::string_view clue, std::size_t room) {
    std::size_t passed = 0;
    if (clue.empty() || !text_ || !isOpen() || room == 0) return 0;
    for (;;) {
        if (readPos_ == readEnd_ && !fill()) break;
        findStopAgainIfPassed();
        // Up to the first lone CR and the Ctrl-Z, every line is its bytes up to CR LF or LF,
        // so each piece readLine reads of it is a run of those bytes: a piece that holds the
        // clue leaves it in the buffer.
        const char* const bytes = buffer_.get();
        const char* const from = bytes + readPos_;
        const char* const limit = bytes + plainEnd_;
        if (limit <= from) break;
        std::size_t newlines;  // before the clue, so before the start of its line
        const char* hit = findClue(from, limit, clue, newlines);
        // The line the clue or the limit stands in is left to the reader, less its whole
        // pieces before them: without a CR, a piece is the next room bytes.
        const char* const until = hit != nullptr ? hit : limit;
        const char* stop = lineStartBefore(from, until);
        passed += newlines;
        if (const auto rest = static_cast<std::size_t>(until - stop); rest >= room) stop += rest / room * room;
        readPos_ = static_cast<std::size_t>(stop - bytes);
        if (hit != nullptr || readPos_ != readEnd_) break;
    }
    linesEnded_ += static_cast<long long>(passed);
    return passed;
}

bool TextStream::stopReading() {
    holdAt_ = kNothingHeld;
    if (readPos_ == readEnd_) return true;
    // Give back what was read ahead, so that a write lands where the reader stood.
    long long back = -static_cast<long long>(readEnd_ - readPos_);
    readPos_ = readEnd_ = plainEnd_ = nulAt_ = 0;
    if (sys::calls().seek(fd_, back, SEEK_CUR) < 0) {
        failed_ = true;
        return false;
    }
    return true;
}

bool TextStream::appendRaw(const char* data, std::size_t size) {
    if (pending_ + size > kReadSize && !flush()) return false;
    if (size > kReadSize) {
        if (!sys::writeAll(fd_, data, size)) failed_ = true;
        return !failed_;
    }
    std::memcpy(buffer_.get() + pending_, data, size);
    pending_ += size;
    return true;
}

// Whether the stream may be written now; it gives back what it read ahead. A stream opened
// for reading refuses at once: buffered for a descriptor that cannot take it, the text would
// fail at the next flush and break the stream for the reads that follow.
bool TextStream::startWriting() {
    if (!isOpen() || failed_) return false;
    if (readOnly_) {
        errno = EBADF;
        return false;
    }
    return stopReading();
}

bool TextStream::write(const char* data, std::size_t size) {
    if (!startWriting()) return false;
    if (!text_) return appendRaw(data, size);
    while (size > 0) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
        std::size_t plain = newline != nullptr ? static_cast<std::size_t>(newline - data) : size;
        if (!appendRaw(data, plain)) return false;
        if (newline == nullptr) break;
        if (!appendRaw("\r\n", 2)) return false;
        data += plain + 1;
        size -= plain + 1;
    }
    return true;
}

bool TextStream::write(const char* text) { return write(text, std::strlen(text)); }

int TextStream::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length >= 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    if (length < 0 || !write(text.data(), text.size())) return -1;
    return length;
}

bool TextStream::flush() {
    if (!isOpen()) return false;
    if (!sys::writeAll(fd_, buffer_.get(), pending_)) failed_ = true;
    pending_ = 0;
    return !failed_;
}

long long TextStream::tell() {
    if (!isOpen() || !flush()) return -1;
    long long at = sys::calls().seek(fd_, 0, SEEK_CUR);
    if (at < 0) return -1;
    return at - static_cast<long long>(readEnd_ - readPos_);
}

bool TextStream::seek(long long offset) {
    if (!isOpen() || !flush()) return false;
    readPos_ = readEnd_ = plainEnd_ = nulAt_ = 0;
    holdAt_ = kNothingHeld;
    endOfText_ = false;
    return sys::calls().seek(fd_, offset, SEEK_SET) >= 0;
}

bool TextStream::sync() {
    if (!flush()) return false;
    return sys::calls().sync(fd_) == 0 || errno == EINVAL;
}

bool TextStream::close() {
    if (!isOpen()) return false;
    bool ok = flush();
    if (sys::calls().close(fd_) != 0) ok = false;
    fd_ = -1;
    readPos_ = readEnd_ = plainEnd_ = nulAt_ = 0;
    holdAt_ = kNothingHeld;
    buffer_.reset();
    return ok;
}

}  // namespace tr
