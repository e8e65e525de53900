#include "text/string_helpers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/ascii.h"
#include "platform/platform.h"
#include "text/sjis.h"

namespace tr {

namespace {

// Width of the character at i of a std::string, whose end stands for the terminator.
std::size_t charWidthAt(const std::string& text, std::size_t i) {
    return isLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

std::int16_t randomSeed = 0;  // 0 until seedRandom has run

}  // namespace

// The walk by character always ends at the terminator, so the count is the plain byte count.
std::size_t byteLength(const char* text) { return std::strlen(text); }

char* cutAtBytes(char* text, long maxBytes) {
    if (maxBytes < 0) return text;
    char* p = text;
    long count = 0;
    while (*p != '\0' && count < maxBytes) {
        std::size_t width = charWidth(p);
        if (width == 2 && count + 1 == maxBytes) break;
        p += width;
        count += static_cast<long>(width);
    }
    *p = '\0';
    return text;
}

char* removeBlanks(char* text) {
    // A text without a blank byte has nothing to remove. One with a blank byte takes the loop:
    // a blank right after a lead byte is that character's second byte and stays.
    const char* blank = text;
    while (*blank != '\0' && *blank != ' ' && *blank != '\t') ++blank;
    if (*blank == '\0') return text;
    char* out = text;
    for (const char* p = text; *p != '\0';) {
        std::size_t width = charWidth(p);
        if (width == 1 && (*p == ' ' || *p == '\t')) {
            ++p;
            continue;
        }
        // The result never grows, so it can be built over the text itself.
        std::memmove(out, p, width);
        out += width;
        p += width;
    }
    *out = '\0';
    return text;
}

bool setHoldsChar(const char* set, const char* ch) {
    const std::size_t width = charWidth(ch);
    for (const char* s = set; *s != '\0';) {
        std::size_t setWidth = charWidth(s);
        if (setWidth == width && std::memcmp(s, ch, width) == 0) return true;
        s += setWidth;
    }
    return false;
}

const char* findInSet(const char* text, const char* set) {
    for (const char* p = text; *p != '\0';) {
        if (setHoldsChar(set, p)) return p;
        p += charWidth(p);
    }
    return nullptr;
}

std::size_t countInSet(const char* text, const char* set) {
    std::size_t count = 0;
    for (const char* p = findInSet(text, set); p != nullptr; p = findInSet(p + charWidth(p), set))
        ++count;
    return count;
}

std::string& escapeChars(std::string& text, const char* set) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 1);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t width = charWidthAt(text, i);
        if (width == 1 && text[i] != '\0' && std::strchr(set, text[i]) != nullptr) out += '\\';
        out.append(text, i, width);
        i += width;
    }
    text.swap(out);
    return text;
}

std::string& expandTabs(std::string& text, int tabWidth) {
    const std::size_t stop = tabWidth < 1 ? 1 : static_cast<std::size_t>(tabWidth);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t width = charWidthAt(text, i);
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (width == 1 && c == '\t')
            out.append(stop - out.size() % stop, ' ');
        else if (width == 2 || c >= 0x20)
            out.append(text, i, width);
        i += width;
    }
    text.swap(out);
    return text;
}

std::string& joinTexts(std::string& buffer, const char* first, const char* second) {
    buffer.assign(first);
    buffer.append(second);
    return buffer;
}

char* charAt(char* buffer, const char* text, long index) {
    const char* p = text;
    for (long i = 0; i < index && *p != '\0'; ++i) p += charWidth(p);
    std::size_t width = *p != '\0' ? charWidth(p) : 0;
    std::memcpy(buffer, p, width);
    buffer[width] = '\0';
    return buffer;
}

char* upcaseAscii(char* text) {
    for (char* p = text; *p != '\0'; p += charWidth(p))
        *p = upcaseAsciiByte(*p);
    return text;
}

void squeezeSpaces(char* text) {
    char* out = text;
    bool pendingSpace = false;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            pendingSpace = out != text;
            ++p;
            continue;
        }
        if (pendingSpace) *out++ = ' ';
        pendingSpace = false;
        std::size_t width = charWidth(p);
        std::memmove(out, p, width);
        out += width;
        p += width;
    }
    *out = '\0';
}

std::string& replaceChars(std::string& text, const char* set, const char* replacement) {
    // One pass gives what searching again from the start after each replacement gives, since
    // the replacement holds no character of the set.
    std::string out;
    const char* p = text.c_str();
    for (const char* hit = findInSet(p, set); hit != nullptr; hit = findInSet(p, set)) {
        out.append(p, hit);
        out.append(replacement);
        p = hit + charWidth(hit);
    }
    out.append(p);
    text.swap(out);
    return text;
}

void seedRandom() {
    if (randomSeed != 0) return;
    std::time_t first = std::time(nullptr);
    std::time_t now = first;
    while (now == first) now = std::time(nullptr);  // start at the beginning of a new second
    std::tm local{};
    sys::localTime(now, local);
    const int second = local.tm_sec, minute = local.tm_min, hour = local.tm_hour;
    const int day = local.tm_mday, month = local.tm_mon + 1, year = local.tm_year + 1900;
    randomSeed = static_cast<std::int16_t>(second + hour + minute + 2 * day + month + year);
    std::srand(static_cast<unsigned>(randomSeed));
    auto discard = [](long n) {
        while (n-- > 0) std::rand();
    };
    discard(1);
    discard(5L * day);
    discard(static_cast<long>(day) * month);
    discard(3L * month);
    discard(month);
    discard(2L * second);
    discard(minute);
    discard(year % 100);
    discard(std::rand() % 30);
}

}  // namespace tr
