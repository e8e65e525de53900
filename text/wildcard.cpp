#include "text/wildcard.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text/byte_search.h"
#include "text/sjis.h"

namespace tr {

namespace {

// Compares the character at t with the literal character at p, both bytes for a double-byte one.
bool sameChar(const char* t, const char* p, std::size_t& width) {
    width = charWidth(t);
    if (t[0] != p[0] || charWidth(p) != width) return false;
    return width == 1 || t[1] == p[1];
}

// True when no byte of [from, to) has its high bit set: every character there is one byte.
bool allSingleBytes(const char* from, const char* to) {
    std::uint64_t highBits = 0;
    for (; to - from >= 8; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        highBits |= word;
    }
    for (; from < to; ++from) highBits |= static_cast<unsigned char>(*from);
    return (highBits & 0x8080808080808080ull) == 0;
}

// True when [from, to) holds neither the single-byte c nor a byte with its high bit set: then
// every byte there is a character, and none begins with c. Sixteen bytes a test where SSE2 is
// there, the last sixteen overlapping those before them, so a short line takes two tests.
bool singleBytesWithout(const char* from, const char* to, char c) {
#ifdef __SSE2__
    if (to - from >= 16) {
        const __m128i cs = _mm_set1_epi8(c);
        auto clean = [&](const char* p) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return _mm_movemask_epi8(_mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, cs))) == 0;
        };
        for (; to - from > 16; from += 16)
            if (!clean(from)) return false;
        return clean(to - 16);
    }
#endif
    for (; from < to; ++from)
        if (*from == c || static_cast<unsigned char>(*from) >= 0x80) return false;
    return true;
}

// The first character at or after t whose first byte is c, or the terminator (or null, which
// tells the same: no byte c is left). The scan steps character by character; a plain byte
// search stands in for it wherever the text before the hit holds single-byte characters only.
const char* findCharStart(const char* t, char c) {
    if (static_cast<unsigned char>(c) < 0x80) {
        const char* hit = std::strchr(t, c);
        if (hit == nullptr) return nullptr;  // no character begins with c
        if (allSingleBytes(t, hit)) return hit;
    }
    while (*t != '\0' && *t != c) t += charWidth(t);
    return t;
}

}  // namespace

bool wildcardMatch(const char* text, const char* pattern) {
    const char* t = text;
    const char* p = pattern;
    // Most lines a pattern meets differ from its first literal byte: they are told at once.
    if (*p != '*' && *p != '?' && *p != '\\' && *p != *t) return false;
    while (*t != '\0' && *p != '\0') {
        if (*p == '*') {
            while (*p == '*' || *p == '?') ++p;  // absorbed "?" need no text of their own
            if (*p == '\\') ++p;
            if (*p == '\0') {
                return true;  // nothing left to find: the star takes the rest of the text
            }
            // Scan for the first character that begins with the literal's first byte.
            t = findCharStart(t, *p);
            if (t == nullptr || *t == '\0') return false;
            std::size_t width;
            if (!sameChar(t, p, width)) return false;
            t += width;
            p += width;
            continue;
        }
        if (*p == '?') {
            t += charWidth(t);
            ++p;
            continue;
        }
        if (*p == '\\') {
            ++p;
        } else if (static_cast<unsigned char>(*p) < 0x80 && *p == *t) {
            ++t;  // the same single-byte character: the common step of a literal
            ++p;
            continue;
        }
        std::size_t width;
        if (!sameChar(t, p, width)) return false;
        t += width;
        p += width;
    }
    while (*p == '*') ++p;
    return *t == '\0' && *p == '\0';
}

// Steps through the pattern as the matcher does: a star, a "?", an escape with the character
// after it, or a literal character of one or two bytes. Only a star that follows a star goes;
// a star inside a double-byte character or right after an escape is a literal and stays.
std::string collapseStarRuns(const char* pattern) {
    std::string collapsed;
    bool afterStar = false;
    for (const char* p = pattern; *p != '\0';) {
        std::size_t width = 1;
        if (*p == '\\' && p[1] != '\0') width = 1 + charWidth(p + 1);
        else if (*p != '*' && *p != '?') width = charWidth(p);
        const bool star = *p == '*';
        if (!(star && afterStar)) collapsed.append(p, width);
        afterStar = star;
        p += width;
    }
    return collapsed;
}

// What a byte is to a literal run: the end of it (a wildcard, an escape, the terminator), the
// first byte of a double-byte character, or a character of its own. A cancel list asks for the
// run of every value, so a byte is told by one look instead of a row of comparisons.
enum class RunByte : unsigned char { Char, Lead, End };

constexpr auto kRunBytes = [] {
    std::array<RunByte, 256> kinds{};
    for (unsigned c = 0; c < 256; ++c)
        if (isLeadByte(static_cast<unsigned char>(c))) kinds[c] = RunByte::Lead;
    kinds['\0'] = kinds['*'] = kinds['?'] = kinds['\\'] = RunByte::End;
    return kinds;
}();

std::string_view literalRun(const char* p) {
    const char* end = p;
    for (RunByte kind; (kind = kRunBytes[static_cast<unsigned char>(*end)]) != RunByte::End; ++end)
        if (kind == RunByte::Lead && end[1] != '\0') ++end;  // its second byte is never an end
    return {p, static_cast<std::size_t>(end - p)};
}

// Each literal character of the prefix meets the same bytes in the text, whose widths are then
// the same as the pattern's: a lead byte is followed by a byte that is not the terminator in
// both, the prefix's last character included, since the star follows it.
std::optional<std::string_view> prefixBeforeFinalStar(const char* pattern) {
    const std::string_view prefix = literalRun(pattern);
    const char* p = pattern + prefix.size();
    if (*p != '*' || p[1] != '\0') return std::nullopt;
    return prefix;
}

// After the star, each literal character meets the same bytes in the text, up to its end.
std::optional<std::string_view> literalAfterFirstStar(const char* pattern) {
    if (pattern[0] != '*' || pattern[1] == '\0') return std::nullopt;
    const std::string_view literal = literalRun(pattern + 1);
    if (pattern[1 + literal.size()] != '\0') return std::nullopt;
    return literal;
}

// The literal, matched where the star ends, must end with the text, so it can only stand at
// the text's last bytes; and the star ends there only when that is a character's start and no
// character before it begins with the same byte.
bool matchesStarThenLiteral(const char* text, std::size_t length, std::string_view literal) {
    if (literal.empty() || length < literal.size()) return false;
    const char* const at = text + length - literal.size();
    if (!sameBytes(at, literal.data(), literal.size())) return false;
    const char c = literal.front();
    if (static_cast<unsigned char>(c) < 0x80 && singleBytesWithout(text, at, c)) return true;
    const char* t = text;
    while (t < at && *t != c) t += charWidth(t);
    return t == at;
}

// Steps through the pattern as collapseStarRuns does; a wildcard or an escape ends a run.
std::string_view requiredText(const char* pattern) {
    std::string_view longest;
    const char* run = pattern;
    for (const char* p = pattern; *p != '\0';) {
        if (*p == '*' || *p == '?' || *p == '\\') {
            p += *p == '\\' && p[1] != '\0' ? 1 + charWidth(p + 1) : 1;
            run = p;
            continue;
        }
        p += charWidth(p);
        if (static_cast<std::size_t>(p - run) > longest.size()) longest = {run, static_cast<std::size_t>(p - run)};
    }
    return longest;
}

}  // namespace tr
