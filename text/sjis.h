// Shift-JIS character stepping shared by every scan of the text module.
// A lead byte and the byte after it form one character; a lead byte right before the terminator
// is a one-byte character that ends the text, so no scan ever steps past a terminator.
#pragma once

#include <cstddef>

namespace tr {

constexpr bool isLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Bytes taken by the character at p (1 or 2); p must not point at the terminator.
constexpr std::size_t charWidth(const char* p) {
    return isLeadByte(static_cast<unsigned char>(p[0])) && p[1] != '\0' ? 2 : 1;
}

}  // namespace tr
