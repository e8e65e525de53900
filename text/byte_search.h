// Searches of a byte range for what the text stream looks for in its buffer: the first place
// of a clue with the newlines before it, the first byte that the common line rule cannot read
// (or the first NUL as well), and the start of a line; and the comparison and the copy of a few
// bytes. Plain
// byte semantics, whatever the encoding; sixteen bytes a step where SSE2 is there (thirty-two
// where the processor has AVX2, sixty-four where it has AVX-512), one at a time elsewhere.
// Never reads outside the range it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tr {

// The first place in [from, to) where clue (not empty) begins, or null; newlines is set to the
// number of newlines before that place, or in the whole range when there is none.
const char* findClue(const char* from, const char* to, std::string_view clue, std::size_t& newlines);

// The first byte in [from, to) that is a Ctrl-Z, or a CR that no LF follows (a CR that ends the
// range counts), or to.
const char* findTextStop(const char* from, const char* to);

// The first byte in [from, to) that findTextStop stops at or that is a NUL, or to: one pass for
// a reader that looks for both.
const char* findTextStopOrNul(const char* from, const char* to);

// Where the line that at stands in begins: just after the last newline before at, but not
// before from.
const char* lineStartBefore(const char* from, const char* at);

// True when every byte of [from, to) is a single-byte character (below 0x80) other than c and
// NUL: then no character there begins with c and a C string does not end there.
bool singleBytesWithout(const char* from, const char* to, char c);

// The first newline in the size bytes at p, or null: inline, sixteen bytes a test where SSE2
// is there, for the short lines the scan reads one by one, which a library call costs more to
// search (memchr there made the 100 MB scan 3.9% slower, wall time median of 31 alternated
// runs, 5.8% on the fastest).
inline const char* findNewline(const char* p, std::size_t size) {
#ifdef __SSE2__
    const __m128i newlines = _mm_set1_epi8('\n');
    for (; size >= 16; p += 16, size -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines))))
            return p + __builtin_ctz(found);
    }
#endif
    return static_cast<const char*>(std::memchr(p, '\n', size));
}

// findNewline that also tells whether mark (no newline) is among the bytes before the newline,
// or among all size bytes when there is none: the same vector loads serve both tests, so a body
// line is searched once for its end and for the first byte of the mail's end clue. Against a
// search of each line for the clue after its newline search, a run that keeps every mail of
// 20 MB takes 4.5% less processor time (user and system, medians of 81 alternated runs).
inline const char* findNewlineNoting(const char* p, std::size_t size, char mark, bool& marked) {
    bool seen = false;
#ifdef __SSE2__
    const __m128i newlines = _mm_set1_epi8('\n');
    const __m128i marks = _mm_set1_epi8(mark);
    for (; size >= 16; p += 16, size -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines)));
        const auto markedHere = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, marks)));
        if (found != 0) {
            marked = seen || (markedHere & (found - 1) & ~found) != 0;
            return p + __builtin_ctz(found);
        }
        seen = seen || markedHere != 0;
    }
#endif
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', size));
    const std::size_t before = newline != nullptr ? static_cast<std::size_t>(newline - p) : size;
    marked = seen || std::memchr(p, mark, before) != nullptr;
    return newline;
}

// Whether the size bytes at a and at b are the same: inline, for the few bytes of a prefix, a
// literal, a clue or an ID, which a library call costs more to compare. Words of eight bytes
// (four for a shorter text), the last of them overlapping the one before where the size is no
// multiple of the word: a plain byte loop here made the 100 MB scan 5% slower end to end (wall
// time, median of 11 pairs; 10% in user cycles), as the clue at the read position and every
// line pattern's prefix are compared through it.
inline bool sameBytes(const char* a, const char* b, std::size_t size) {
    auto same = [a, b]<class Word>(Word, std::size_t at) {
        Word x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (size >= 8) {
        for (std::size_t i = 0; i + 8 < size; i += 8)
            if (!same(std::uint64_t{}, i)) return false;
        return same(std::uint64_t{}, size - 8);
    }
    if (size >= 4) return same(std::uint32_t{}, 0) && same(std::uint32_t{}, size - 4);
    for (std::size_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Copies size bytes from from to to, which do not overlap: inline, for the short lines a kept
// mail is made of, in two loads and two stores of a width that fits the size (the second ending
// where the bytes end). Against library calls for the line's copies into its block and into the
// mail's digest, a run that keeps every mail of 20 MB takes 4.4% less processor time (user and
// system, medians of 81 alternated runs).
inline void copyBytes(char* to, const char* from, std::size_t size) {
    auto copy = [to, from]<class Word>(Word, std::size_t at) {
        Word word;
        std::memcpy(&word, from + at, sizeof word);
        std::memcpy(to + at, &word, sizeof word);
    };
    if (size > 32) {
        std::memcpy(to, from, size);
    } else if (size >= 16) {
        struct Sixteen {
            std::uint64_t low, high;
        };
        copy(Sixteen{}, 0);
        copy(Sixteen{}, size - 16);
    } else if (size >= 8) {
        copy(std::uint64_t{}, 0);
        copy(std::uint64_t{}, size - 8);
    } else if (size >= 4) {
        copy(std::uint32_t{}, 0);
        copy(std::uint32_t{}, size - 4);
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// The widest steps the searches can take here, in bytes: 64 where the processor has AVX-512, 32
// where it has AVX2, 16 with SSE2 alone, 1 (a byte loop) elsewhere.
int widestSteps();
// Has the searches take steps of at most width bytes (no fewer than 16, nor more than the
// processor has), so that tests can hold each width to the same answers; the width before.
int useSteps(int width);
// The widest steps the processor has, or the sixteen-byte ones; whether they were wider before.
bool useWideSteps(bool on);

}  // namespace tr
