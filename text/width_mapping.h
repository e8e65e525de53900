// Full-width and half-width forms of Shift-JIS characters: ASCII, half-width katakana and their
// full-width counterparts, kana of either kind to half width. Both write into the caller's
// buffer, whose size each states; neither fails.
#pragma once

namespace tr {

// Full-width letters, digits, symbols and kana to their half-width forms; buffer holds at least
// byteLength(text) + 1 bytes. 1 when some double-byte character had no half-width form.
int toHalfWidth(char* buffer, const char* text);

// Printable ASCII and half-width katakana to their full-width forms, two bytes each; buffer
// holds 2 * byteLength(text) + 1 bytes. A byte with no full-width form (a control byte, a
// double-byte character's byte) is copied as the single byte it is, so only for texts of
// printable ASCII and half-width katakana does byte i land at 2 * i.
char* toFullWidth(char* buffer, const char* text);

}  // namespace tr
