// Full-width and half-width forms of Shift-JIS characters, held as tables of codes.
#include "text/width_mapping.h"

#include <array>
#include <cstdint>

#include "text/sjis.h"

namespace tr {

namespace {

// Full-width forms of the printable ASCII bytes 0x20 to 0x7E.
constexpr std::uint16_t kAsciiFullWidth[95] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166,  // 20 to 27
    0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C, 0x8144, 0x815E,  // 28 to 2F
    0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256,  // 30 to 37
    0x8257, 0x8258, 0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148,  // 38 to 3F
    0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266,  // 40 to 47
    0x8267, 0x8268, 0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E,  // 48 to 4F
    0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,  // 50 to 57
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151,  // 58 to 5F
    0x8165, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285, 0x8286, 0x8287,  // 60 to 67
    0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F,  // 68 to 6F
    0x8290, 0x8291, 0x8292, 0x8293, 0x8294, 0x8295, 0x8296, 0x8297,  // 70 to 77
    0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,          // 78 to 7E
};

// Full-width forms of the half-width katakana bytes 0xA1 to 0xDF (the voicing marks stay
// separate marks).
constexpr std::uint16_t kKatakanaFullWidth[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,  // A1 to A8
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,  // A9 to B0
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,  // B1 to B8
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,  // B9 to C0
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,  // C1 to C8
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,  // C9 to D0
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,  // D1 to D8
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,          // D9 to DF
};

// Half-width forms of the full-width katakana 0x8340 to 0x8396: voiced letters lose their mark,
// the five letters without a half-width form take the nearest one, and 0 marks 0x837F, which
// is no character.
constexpr std::uint8_t kKatakanaHalfWidth[87] = {
    0xA7, 0xB1, 0xA8, 0xB2, 0xA9, 0xB3, 0xAA, 0xB4, 0xAB, 0xB5, 0xB6, 0xB6, 0xB7, 0xB7, 0xB8, 0xB8,  // 8340
    0xB9, 0xB9, 0xBA, 0xBA, 0xBB, 0xBB, 0xBC, 0xBC, 0xBD, 0xBD, 0xBE, 0xBE, 0xBF, 0xBF, 0xC0, 0xC0,  // 8350
    0xC1, 0xC1, 0xAF, 0xC2, 0xC2, 0xC3, 0xC3, 0xC4, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCA,  // 8360
    0xCA, 0xCB, 0xCB, 0xCB, 0xCC, 0xCC, 0xCC, 0xCD, 0xCD, 0xCD, 0xCE, 0xCE, 0xCE, 0xCF, 0xD0, 0x00,  // 8370
    0xD1, 0xD2, 0xD3, 0xAC, 0xD4, 0xAD, 0xD5, 0xAE, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDC,  // 8380
    0xB2, 0xB4, 0xA6, 0xDD, 0xB3, 0xB6, 0xB9,                                                          // 8390
};

constexpr std::uint16_t kKatakanaFirst = 0x8340;
constexpr std::uint16_t kKatakanaLast = 0x8396;
constexpr std::uint16_t kHiraganaFirst = 0x829F;
constexpr std::uint16_t kHiraganaLast = 0x82F1;
constexpr std::uint16_t kHiraganaMi = 0x82DD;  // after it, katakana skips 0x837F

// A single byte (below 0x100), or the code itself when there is no half-width form.
std::uint16_t halfWidthOf(std::uint16_t code) {
    if (code >= kHiraganaFirst && code <= kHiraganaLast) code = static_cast<std::uint16_t>(code + (code <= kHiraganaMi ? 0xA1 : 0xA2));
    if (code >= kKatakanaFirst && code <= kKatakanaLast) {
        std::uint8_t half = kKatakanaHalfWidth[code - kKatakanaFirst];
        return half != 0 ? half : code;
    }
    if (code > kKatakanaLast) return code;
    for (std::uint16_t b = 0; b < 95; ++b)
        if (kAsciiFullWidth[b] == code) return static_cast<std::uint16_t>(0x20 + b);
    // Of the half-width katakana bytes only the punctuation and the marks are reached here.
    for (std::uint16_t b = 0; b < 63; ++b)
        if (kKatakanaFullWidth[b] == code && kKatakanaFullWidth[b] < kKatakanaFirst)
            return static_cast<std::uint16_t>(0xA1 + b);
    return code;
}

}  // namespace

int toHalfWidth(char* buffer, const char* text) {
    int unchanged = 0;
    char* out = buffer;
    for (const char* p = text; *p != '\0';) {
        if (charWidth(p) == 1) {
            *out++ = *p++;
            continue;
        }
        auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
        std::uint16_t half = halfWidthOf(code);
        if (half < 0x100) {
            *out++ = static_cast<char>(half);
        } else {
            *out++ = p[0];
            *out++ = p[1];
            unchanged = 1;
        }
        p += 2;
    }
    *out = '\0';
    return unchanged;
}

char* toFullWidth(char* buffer, const char* text) {
    char* out = buffer;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        std::uint16_t code = 0;
        if (*p >= 0x20 && *p <= 0x7E) code = kAsciiFullWidth[*p - 0x20];
        if (*p >= 0xA1 && *p <= 0xDF) code = kKatakanaFullWidth[*p - 0xA1];
        if (code == 0) {
            *out++ = static_cast<char>(*p);  // no full-width form: the byte as it is
            continue;
        }
        *out++ = static_cast<char>(code >> 8);
        *out++ = static_cast<char>(code & 0xFF);
    }
    *out = '\0';
    return buffer;
}

}  // namespace tr
