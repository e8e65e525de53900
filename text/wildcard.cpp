#include "text/wildcard.h"

#include <cstring>

#include "text/sjis.h"

namespace tr {

namespace {

// Compares the character at t with the literal character at p, both bytes for a double-byte one.
bool sameChar(const char* t, const char* p, std::size_t& width) {
    width = charWidth(t);
    if (*p == '\0' || charWidth(p) != width) return false;
    return std::memcmp(t, p, width) == 0;
}

}  // namespace

bool wildcardMatch(const char* text, const char* pattern) {
    const char* t = text;
    const char* p = pattern;
    while (*t != '\0' && *p != '\0') {
        if (*p == '*') {
            while (*p == '*' || *p == '?') ++p;  // absorbed "?" need no text of their own
            if (*p == '\\') ++p;
            if (*p == '\0') {
                return true;  // nothing left to find: the star takes the rest of the text
            }
            // Scan for the first character that begins with the literal's first byte.
            while (*t != '\0' && *t != *p) t += charWidth(t);
            if (*t == '\0') return false;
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
        if (*p == '\\') ++p;
        std::size_t width;
        if (!sameChar(t, p, width)) return false;
        t += width;
        p += width;
    }
    while (*p == '*') ++p;
    return *t == '\0' && *p == '\0';
}

}  // namespace tr
