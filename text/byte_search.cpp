// Why these searches are written out: the scan runs them over every byte of a capture, and a
// library call per line or per candidate costs more than the search itself.
// - One vector form, SSE2, which every x86-64 processor has; the byte loops finish each range
//   and are the whole search elsewhere. The stop search alone also has 32-byte AVX2 steps, taken
//   when the processor says it has them (the build needs nothing beyond the baseline): side by
//   side over the 100 MB scan, SSE2 alone took 5-7% more of its user cycles there (31 pairs,
//   medians, three rounds), some 4% of its wall time. For the clue search AVX2 saved 3-5% of the
//   user cycles, some 2-3% of the wall time, too little for a second copy.
// - A clue is found by its first and last bytes at once, sixteen places a step; only where both
//   stand is the rest compared, so a text full of the first byte alone costs nothing extra.
// - The newlines before the clue are counted in the same pass, in byte columns summed every
//   255 rows, without a popcount call, which the baseline instruction set lacks.
#include "text/byte_search.h"

#include <bit>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TR_WIDE_STEPS 1
#define TR_WIDE __attribute__((target("avx2")))
#endif
#endif

namespace tr {

namespace {

constexpr char kCtrlZ = 0x1A;

// Whether the clue stands at place, whose first byte is the clue's.
bool clueAt(const char* place, std::string_view clue) { return sameBytes(place + 1, clue.data() + 1, clue.size() - 1); }

#ifdef TR_WIDE_STEPS
bool hasWideSteps() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

const bool processorHasWideSteps = hasWideSteps();
bool wideSteps = processorHasWideSteps;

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
// The first of the places at + each bit of places where the whole clue stands, or null.
const char* wholeClueAt(const char* at, unsigned places, std::string_view clue) {
    for (; places != 0; places &= places - 1) {
        const char* place = at + std::countr_zero(places);
        if (clueAt(place, clue)) return place;
    }
    return nullptr;
}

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
    // Most buffers hold no stop at all: 128 bytes are told by one test.
    for (; to - at >= 129; at += 128) {
        __m128i any = stopsAt16<kNul>(at);
        for (int step = 1; step < 8; ++step) any = _mm_or_si128(any, stopsAt16<kNul>(at + 16 * step));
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

// Sixteen bytes a step back: the scan asks for the start of every line it finds a clue in, and
// a byte loop back cost it 5% of its user cycles on the 100 MB capture.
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
