#include "driver/mail_log_format.h"

#include <cstdint>
#include <cstring>

#include "text/string_helpers.h"

namespace tr {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101;

// The high bit of each of the eight bytes of word that is a space or a tab (and perhaps of a
// byte after one): a byte of word ^ (the blank in every byte) is zero where word holds that
// blank. Nonzero exactly when word holds a blank.
constexpr std::uint64_t blanksIn(std::uint64_t word) {
    auto zeroBytes = [](std::uint64_t w) { return (w - kOnes) & ~w; };
    return (zeroBytes(word ^ (kOnes * ' ')) | zeroBytes(word ^ (kOnes * '\t'))) & (kOnes * 0x80);
}

std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

void store8(char* p, std::uint64_t word) { std::memcpy(p, &word, 8); }

// Copies the size bytes at from (at most 24) to to, and tells whether one is a blank. An ID is a
// few bytes: words that overlap at its end move and test it with no call and no loop.
bool copyTellingBlanks(char* to, const char* from, std::size_t size) {
    if (size >= 8) {
        const std::uint64_t first = load8(from), last = load8(from + size - 8);
        store8(to, first);
        store8(to + size - 8, last);
        std::uint64_t blanks = blanksIn(first) | blanksIn(last);
        if (size > 16) {
            const std::uint64_t middle = load8(from + 8);
            store8(to + 8, middle);
            blanks |= blanksIn(middle);
        }
        return blanks != 0;
    }
    bool blank = false;
    for (std::size_t i = 0; i < size; ++i) {
        to[i] = from[i];
        blank |= from[i] == ' ' || from[i] == '\t';
    }
    return blank;
}

}  // namespace

void cutSenderId(std::string_view line, std::size_t from, std::size_t width, char* senderId) {
    if (width > kSenderIdMax) width = kSenderIdMax;
    const std::size_t length = line.size();
    std::size_t taken = 0;
    if (length > from) taken = length - from < width ? length - from : width;
    const bool blank = taken > 0 && copyTellingBlanks(senderId, line.data() + from, taken);
    senderId[taken] = '\0';
    if (blank) removeBlanks(senderId);
}

}  // namespace tr
