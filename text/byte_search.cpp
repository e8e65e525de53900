// Why these searches are written out: the scan runs them over every byte of a capture, and a
// library call per line or per candidate costs more than the search itself.
// - A clue is found by its first and last bytes at once, sixteen places a step; only where both
//   stand is the rest compared, so a text full of the first byte alone costs nothing extra.
// - Newlines are counted in byte columns summed every 255 rows, without a popcount call, which
//   the baseline instruction set lacks.
#include "text/byte_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tr {

namespace {

// Whether the clue stands at place: compared in line, as clues are short and most places
// differ in their second byte.
bool clueAt(const char* place, std::string_view clue) {
    for (std::size_t i = 1; i < clue.size(); ++i)
        if (place[i] != clue[i]) return false;
    return true;
}

#ifdef __SSE2__
// The first of the places at + each bit of places where the whole clue stands, or null.
const char* wholeClueAt(const char* at, unsigned places, std::string_view clue) {
    for (; places != 0; places &= places - 1) {
        const char* place = at + std::countr_zero(places);
        if (clueAt(place, clue)) return place;
    }
    return nullptr;
}
#endif

}  // namespace

const char* findClue(const char* from, const char* to, std::string_view clue) {
    const std::size_t n = clue.size();
    if (static_cast<std::size_t>(to - from) < n) return nullptr;
    const char* const last = to - n;  // the last place the clue can begin
    // A header line mostly follows an end line at once: then there is nothing to search.
    if (*from == clue.front() && clueAt(from, clue)) return from;
    const char* at = from;
#ifdef __SSE2__
    if (n >= 2) {
        const __m128i firsts = _mm_set1_epi8(clue.front()), lasts = _mm_set1_epi8(clue.back());
        auto placesAt = [&](const char* p) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
            return static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, firsts), _mm_cmpeq_epi8(tails, lasts))));
        };
        // Two steps a test, since most of a text holds no candidate at all.
        for (; last - at >= 31; at += 32) {
            const unsigned places = placesAt(at) | placesAt(at + 16) << 16;
            if (places == 0) continue;
            if (const char* hit = wholeClueAt(at, places, clue)) return hit;
        }
        for (; last - at >= 15; at += 16) {
            const unsigned places = placesAt(at);
            if (places == 0) continue;
            if (const char* hit = wholeClueAt(at, places, clue)) return hit;
        }
    }
#endif
    for (; at <= last; ++at) {
        at = static_cast<const char*>(std::memchr(at, clue.front(), static_cast<std::size_t>(last - at) + 1));
        if (at == nullptr) return nullptr;
        if (std::memcmp(at, clue.data(), n) == 0) return at;
    }
    return nullptr;
}

// Sixteen byte counters each take one column of sixteen-byte rows, and are summed before the
// 256th row could overflow them.
std::size_t countNewlines(const char* from, const char* to, [[maybe_unused]] std::size_t countedBefore) {
    std::size_t count = 0;
    countedBefore += static_cast<std::size_t>(to - from) / 16 * 16;
#ifdef __SSE2__
    const __m128i newlines = _mm_set1_epi8('\n');
    while (to - from >= 16) {
        __m128i columns = _mm_setzero_si128();
        for (int rows = 0; rows < 255 && to - from >= 16; ++rows, from += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            columns = _mm_sub_epi8(columns, _mm_cmpeq_epi8(bytes, newlines));
        }
        const __m128i sums = _mm_sad_epu8(columns, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    if (from != to && countedBefore >= static_cast<std::size_t>(16 - (to - from))) {
        // The last sixteen bytes, less those counted already.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to - 16));
        unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines)));
        found >>= 16 - (to - from);
        found -= (found >> 1) & 0x5555;  // the bits set, two, four, then eight bits at a time
        found = (found & 0x3333) + ((found >> 2) & 0x3333);
        found = (found + (found >> 4)) & 0x0F0F;
        return count + ((found + (found >> 8)) & 0x1F);
    }
#endif
    return count + static_cast<std::size_t>(std::count(from, to, '\n'));
}

// Sixteen bytes a step back.
const char* lineStartBefore(const char* from, const char* at) {
#ifdef __SSE2__
    const __m128i newlines = _mm_set1_epi8('\n');
    for (; at - from >= 16; at -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 16));
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines)));
        if (found != 0) return at - 16 + (32 - std::countl_zero(found));
    }
#endif
    while (at > from && at[-1] != '\n') --at;
    return at;
}

}  // namespace tr
