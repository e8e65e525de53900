// Why the look is shaped as it is:
// - Shift-JIS almost never passes as UTF-8: its most common lead bytes, 0x81 to 0x9F, can only
//   continue a UTF-8 sequence, so one kanji or one full-width sign in the first 64 KiB rules it
//   out. Only a run of half-width katakana can form a sequence by chance, hence a few of them.
// - A wrong warning costs an operator's attention and a missed one costs cancelled senders, so
//   the rules are strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF) and any
//   flaw at all means Shift-JIS.
// - The look opens the file again rather than peeking through the scan's stream: the scan must
//   read every byte exactly as if nothing had looked.
#include "text/encoding_sniff.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>

#include "platform/platform.h"

namespace tr {

namespace {

constexpr int kEnoughSequences = 3;
constexpr unsigned char kEndOfText = 0x1A;  // Ctrl-Z: a text-mode read stops here

bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// The length of the sequence that lead begins, 0 when UTF-8 never starts a sequence with it.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The range the byte after lead must lie in: narrower for the leads whose full range would allow
// overlong forms, surrogates or code points past U+10FFFF.
bool secondByteFits(unsigned char lead, unsigned char second) {
    switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return isContinuation(second);
    }
}

// Reads up to size bytes from the start of fd; the count read, or -1 when a read failed.
long long readPrefix(int fd, unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        long long n = sys::calls().read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

}  // namespace

bool looksLikeUtf8(const unsigned char* data, std::size_t size) {
    int sequences = 0;
    for (std::size_t i = 0; i < size && data[i] != kEndOfText;) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(lead);
        if (length == 0) return false;
        if (i + length > size) break;  // cut off by the end of what was read
        if (!secondByteFits(lead, data[i + 1])) return false;
        for (std::size_t k = 2; k < length; ++k)
            if (!isContinuation(data[i + k])) return false;
        ++sequences;
        i += length;
    }
    return sequences >= kEnoughSequences;
}

Utf8Look lookAtFile(const char* path) {
    if (path == nullptr) return Utf8Look::No;
    int flags = O_RDONLY;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef O_NONBLOCK
    flags |= O_NONBLOCK;  // a named pipe must not hold the run up before the look declines it
#endif
    const int fd = sys::calls().open(path, flags, 0);
    if (fd < 0) return Utf8Look::No;
    const long long length = sys::regularFileLength(fd);
    long long got = -1;
    std::unique_ptr<unsigned char[]> buffer;
    if (length > 0) {
        // Asking for no more than the file holds spares the read that would only find its end.
        const std::size_t wanted = length < static_cast<long long>(kSniffSize) ? static_cast<std::size_t>(length) : kSniffSize;
        buffer = std::make_unique_for_overwrite<unsigned char[]>(wanted);
        got = readPrefix(fd, buffer.get(), wanted);
    }
    // The descriptor was only read from: a failed close loses nothing, and the look stands.
    static_cast<void>(sys::calls().close(fd));
    if (got >= 3 && buffer[0] == 0xEF && buffer[1] == 0xBB && buffer[2] == 0xBF) return Utf8Look::ByteOrderMark;
    return got > 0 && looksLikeUtf8(buffer.get(), static_cast<std::size_t>(got)) ? Utf8Look::Utf8 : Utf8Look::No;
}

}  // namespace tr
