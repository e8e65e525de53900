// Why these searches are written out: the scan runs them over every byte of a capture, and a
// library call per line or per candidate costs more than the search itself.
// - A clue is found by its first and last bytes at once, sixteen or thirty-two places a step;
//   only where both stand is the rest compared, so a text full of the first byte alone costs
//   nothing extra.
// - The newlines before the clue are counted in the same pass, in byte columns summed every
//   255 rows, without a popcount call, which the baseline instruction set lacks.
// - The processors of today have 32-byte vectors (AVX2), which the baseline build may not use:
//   those steps are compiled for them alone and taken when the processor says it has them.
//   The narrower loops finish each range and are the whole search elsewhere.
#include "text/byte_search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TR_WIDE_STEPS 1
#define TR_WIDE __attribute__((target("avx2,popcnt")))
#endif
#endif

namespace tr {

namespace {

constexpr char kCtrlZ = 0x1A;

// Whether the clue stands at place, whose first byte is the clue's.
bool clueAt(const char* place, std::string_view clue) { return sameBytes(place + 1, clue.data() + 1, clue.size() - 1); }

// The first of the places at + each bit of places where the whole clue stands, or null.
const char* wholeClueAt(const char* at, unsigned places, std::string_view clue) {
    for (; places != 0; places &= places - 1) {
        const char* place = at + std::countr_zero(places);
        if (clueAt(place, clue)) return place;
    }
    return nullptr;
}

#ifdef TR_WIDE_STEPS
bool hasWideSteps() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

const bool processorHasWideSteps = hasWideSteps();
bool wideSteps = processorHasWideSteps;

TR_WIDE std::size_t sumColumns(__m256i columns) {
    const __m256i sums = _mm256_sad_epu8(columns, _mm256_setzero_si256());
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<std::size_t>(_mm_cvtsi128_si64(half) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half)));
}

// findClue's search, thirty-two places a step while the clue can begin at all of them; at is
// left where the steps stopped, with the newlines before it added. The steps are taken in runs
// of at most 255, after each of which the columns are summed, so that no column can overflow.
TR_WIDE const char* findClueWide(const char*& at, const char* last, std::string_view clue, std::size_t& newlines) {
    const std::size_t n = clue.size();
    const __m256i firsts = _mm256_set1_epi8(clue.front()), lasts = _mm256_set1_epi8(clue.back());
    const __m256i newlineBytes = _mm256_set1_epi8('\n');
    while (last - at >= 31) {
        const auto steps = std::min<std::size_t>(static_cast<std::size_t>(last - at + 1) / 32, 255);
        const char* const runEnd = at + 32 * steps;
        __m256i columns = _mm256_setzero_si256();
        for (; at != runEnd; at += 32) {
            const __m256i heads = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i tails = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + n - 1));
            const __m256i lineEnds = _mm256_cmpeq_epi8(heads, newlineBytes);
            const auto places = static_cast<unsigned>(_mm256_movemask_epi8(
                _mm256_and_si256(_mm256_cmpeq_epi8(heads, firsts), _mm256_cmpeq_epi8(tails, lasts))));
            if (places != 0) {
                if (const char* hit = wholeClueAt(at, places, clue)) {
                    const std::uint64_t before = (std::uint64_t{1} << (hit - at)) - 1;
                    const auto endsBefore = static_cast<unsigned>(_mm256_movemask_epi8(lineEnds)) & before;
                    newlines += sumColumns(columns) + static_cast<std::size_t>(std::popcount(endsBefore));
                    return hit;
                }
            }
            columns = _mm256_sub_epi8(columns, lineEnds);
        }
        newlines += sumColumns(columns);
    }
    return nullptr;
}

// The stops of the thirty-two bytes at p, as bits: Ctrl-Z bytes and CRs that no LF follows,
// and NUL bytes too with kNul.
template <bool kNul>
TR_WIDE __m256i stopsAt(const char* p) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i loneCrs = _mm256_andnot_si256(_mm256_cmpeq_epi8(after, _mm256_set1_epi8('\n')),
                                                _mm256_cmpeq_epi8(here, _mm256_set1_epi8('\r')));
    const __m256i stops = _mm256_or_si256(loneCrs, _mm256_cmpeq_epi8(here, _mm256_set1_epi8(kCtrlZ)));
    if constexpr (kNul) return _mm256_or_si256(stops, _mm256_cmpeq_epi8(here, _mm256_setzero_si256()));
    return stops;
}

// findStop's search while a step and the byte after it are in the range; at is left where the
// steps stopped.
template <bool kNul>
TR_WIDE const char* findStopWide(const char*& at, const char* to) {
    // Most buffers hold no stop at all: four steps are told by one test.
    for (; to - at >= 129; at += 128) {
        const __m256i any = _mm256_or_si256(_mm256_or_si256(stopsAt<kNul>(at), stopsAt<kNul>(at + 32)),
                                            _mm256_or_si256(stopsAt<kNul>(at + 64), stopsAt<kNul>(at + 96)));
        if (!_mm256_testz_si256(any, any)) break;
    }
    for (; to - at >= 33; at += 32)
        if (const auto stops = static_cast<unsigned>(_mm256_movemask_epi8(stopsAt<kNul>(at))))
            return at + std::countr_zero(stops);
    return nullptr;
}
#endif

#ifdef __SSE2__
// The bits set in a sixteen-bit mask: two, four, then eight bits at a time.
unsigned bitsSet(unsigned mask) {
    mask -= (mask >> 1) & 0x5555;
    mask = (mask & 0x3333) + ((mask >> 2) & 0x3333);
    mask = (mask + (mask >> 4)) & 0x0F0F;
    return (mask + (mask >> 8)) & 0x1F;
}

template <bool kNul>
__m128i stopsAt16(const char* p) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i loneCrs =
        _mm_andnot_si128(_mm_cmpeq_epi8(after, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(here, _mm_set1_epi8('\r')));
    const __m128i stops = _mm_or_si128(loneCrs, _mm_cmpeq_epi8(here, _mm_set1_epi8(kCtrlZ)));
    if constexpr (kNul) return _mm_or_si128(stops, _mm_cmpeq_epi8(here, _mm_setzero_si128()));
    return stops;
}
#endif

}  // namespace

bool useWideSteps(bool on) {
#ifdef TR_WIDE_STEPS
    const bool before = wideSteps;
    wideSteps = on && processorHasWideSteps;
    return before;
#else
    (void)on;
    return false;
#endif
}

const char* findClue(const char* from, const char* to, std::string_view clue, std::size_t& newlines) {
    newlines = 0;
    const std::size_t n = clue.size();
    // A header line mostly follows an end line at once: then there is nothing to search.
    if (static_cast<std::size_t>(to - from) >= n && *from == clue.front() && clueAt(from, clue)) return from;
    const char* at = from;
#ifdef __SSE2__
    if (n >= 2 && static_cast<std::size_t>(to - from) >= n) {
        const char* const last = to - n;  // the last place the clue can begin
#ifdef TR_WIDE_STEPS
        if (wideSteps)
            if (const char* hit = findClueWide(at, last, clue, newlines)) return hit;
#endif
        const __m128i firsts = _mm_set1_epi8(clue.front()), lasts = _mm_set1_epi8(clue.back());
        const __m128i newlineBytes = _mm_set1_epi8('\n');
        // Newlines are counted in sixteen byte columns, one row for each sixteen bytes passed,
        // summed before the 256th row could overflow a column.
        __m128i columns = _mm_setzero_si128();
        int rows = 0;
        auto sumColumns = [&] {
            const __m128i sums = _mm_sad_epu8(columns, _mm_setzero_si128());
            newlines += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
            columns = _mm_setzero_si128();
            rows = 0;
        };
        // The places of sixteen bytes at p where the clue's first and last bytes stand, and
        // their newlines; a hit among the places ends the search with the newlines before it.
        auto step = [&](const char* p, const char*& hit) {
            const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 1));
            const unsigned places = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, firsts), _mm_cmpeq_epi8(tails, lasts))));
            const __m128i lineEnds = _mm_cmpeq_epi8(heads, newlineBytes);
            if (places != 0 && (hit = wholeClueAt(p, places, clue)) != nullptr) {
                const unsigned before = (1u << (hit - p)) - 1;
                newlines += bitsSet(static_cast<unsigned>(_mm_movemask_epi8(lineEnds)) & before);
                return;
            }
            columns = _mm_sub_epi8(columns, lineEnds);
            if (++rows == 255) sumColumns();
        };
        for (const char* hit = nullptr; last - at >= 15; at += 16) {
            step(at, hit);
            if (hit != nullptr) {
                sumColumns();
                return hit;
            }
        }
        sumColumns();
    }
#endif
    for (; at < to; ++at) {
        if (static_cast<std::size_t>(to - at) >= n && *at == clue.front() && clueAt(at, clue)) return at;
        if (*at == '\n') ++newlines;
    }
    return nullptr;
}

namespace {

// The first byte in [from, to) that is a Ctrl-Z, a CR that no LF follows, or with kNul a NUL.
template <bool kNul>
const char* findStop(const char* from, const char* to) {
    const char* at = from;
#ifdef TR_WIDE_STEPS
    if (wideSteps)
        if (const char* stop = findStopWide<kNul>(at, to)) return stop;
#endif
#ifdef __SSE2__
    for (; to - at >= 65; at += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(stopsAt16<kNul>(at), stopsAt16<kNul>(at + 16)),
                                         _mm_or_si128(stopsAt16<kNul>(at + 32), stopsAt16<kNul>(at + 48)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
    for (; to - at >= 17; at += 16)
        if (const auto stops = static_cast<unsigned>(_mm_movemask_epi8(stopsAt16<kNul>(at))))
            return at + std::countr_zero(stops);
#endif
    for (; at < to; ++at)
        if (*at == kCtrlZ || (*at == '\r' && (at + 1 == to || at[1] != '\n')) || (kNul && *at == '\0')) return at;
    return to;
}

}  // namespace

const char* findTextStop(const char* from, const char* to) { return findStop<false>(from, to); }

const char* findTextStopOrNul(const char* from, const char* to) { return findStop<true>(from, to); }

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
