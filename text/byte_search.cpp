// Why these searches are written out: the scan runs them over every byte of a capture, and a
// library call per line or per candidate costs more than the search itself.
// - Each search is written once, over a vector of bytes (Lanes): sixteen bytes a step with SSE2,
//   which every x86-64 processor has, thirty-two with AVX2 and sixty-four with AVX-512 where the
//   processor says it has them (the build needs nothing beyond the baseline). A byte loop
//   finishes each range, and is the whole search elsewhere. Side by side over the 100 MB scan,
//   SSE2 alone took 5-7% more of the user cycles in the stop search (some 4% of the wall time),
//   and 8% more instructions in the clue search; AVX-512 steps took 1% less of its wall time than
//   AVX2 ones (medians of 51 and 61 alternated runs).
// - A clue is found by its first and last bytes at once, a vector of places a step; only where
//   both stand is the rest compared, so a text full of the first byte alone costs nothing extra.
// - The newlines before the clue are counted in the same pass, in byte columns summed every
//   255 rows, without a popcount call, which the baseline instruction set lacks.
#include "text/byte_search.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TR_WIDE_STEPS 1
#endif
#endif

namespace tr {

namespace {

constexpr char kCtrlZ = 0x1A;

// Whether the clue stands at place, whose first byte is the clue's.
bool clueAt(const char* place, std::string_view clue) { return sameBytes(place + 1, clue.data() + 1, clue.size() - 1); }

// The bits set in a mask: two, four, eight, then sixteen bits at a time.
unsigned bitsSet(std::uint32_t mask) {
    mask -= (mask >> 1) & 0x55555555u;
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0Fu;
    return (mask * 0x01010101u) >> 24;
}
unsigned bitsSet(std::uint64_t mask) {
    return bitsSet(static_cast<std::uint32_t>(mask)) + bitsSet(static_cast<std::uint32_t>(mask >> 32));
}

#ifdef __SSE2__
// The few vector operations the searches use, on sixteen bytes; a comparison's marks are bytes
// of all ones where it held.
struct Lanes16 {
    using Bytes = __m128i;
    using Marks = __m128i;
    static constexpr std::ptrdiff_t kWidth = 16;
    static Bytes load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static Bytes all(char c) { return _mm_set1_epi8(c); }
    static Bytes same(Bytes a, Bytes b) { return _mm_cmpeq_epi8(a, b); }
    static Bytes both(Bytes a, Bytes b) { return _mm_and_si128(a, b); }
    static Bytes either(Bytes a, Bytes b) { return _mm_or_si128(a, b); }
    static Bytes butNot(Bytes a, Bytes b) { return _mm_andnot_si128(b, a); }
    static Bytes count(Bytes columns, Marks marks) { return _mm_sub_epi8(columns, marks); }  // adds one where marked
    static std::uint32_t bits(Marks a) { return static_cast<std::uint32_t>(_mm_movemask_epi8(a)); }
    static std::size_t sum(Bytes a) {  // of its bytes
        const __m128i sums = _mm_sad_epu8(a, _mm_setzero_si128());
        return static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
};
#endif

#ifdef TR_WIDE_STEPS
int widestStepsOfProcessor() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return 64;
    return __builtin_cpu_supports("avx2") ? 32 : 16;
}

const int processorSteps = widestStepsOfProcessor();
int steps = processorSteps;  // the widest the searches take
#elif defined(__SSE2__)
constexpr int processorSteps = 16;
#else
constexpr int processorSteps = 1;
#endif

#ifdef __SSE2__
namespace narrow {
using Lanes = Lanes16;
#include "text/search_steps.inc"
}  // namespace narrow
#endif

#ifdef TR_WIDE_STEPS
// The wide steps, and only they, are built for AVX2: they run only where the processor has it.
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
// The same on thirty-two bytes.
struct Lanes32 {
    using Bytes = __m256i;
    using Marks = __m256i;
    static constexpr std::ptrdiff_t kWidth = 32;
    static Bytes load(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static Bytes all(char c) { return _mm256_set1_epi8(c); }
    static Bytes same(Bytes a, Bytes b) { return _mm256_cmpeq_epi8(a, b); }
    static Bytes both(Bytes a, Bytes b) { return _mm256_and_si256(a, b); }
    static Bytes either(Bytes a, Bytes b) { return _mm256_or_si256(a, b); }
    static Bytes butNot(Bytes a, Bytes b) { return _mm256_andnot_si256(b, a); }
    static Bytes count(Bytes columns, Marks marks) { return _mm256_sub_epi8(columns, marks); }
    static std::uint32_t bits(Marks a) { return static_cast<std::uint32_t>(_mm256_movemask_epi8(a)); }
    static std::size_t sum(Bytes a) {
        const __m256i sums = _mm256_sad_epu8(a, _mm256_setzero_si256());
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        return static_cast<std::size_t>(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
    }
};

namespace wide {
using Lanes = Lanes32;
#include "text/search_steps.inc"
}  // namespace wide
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// The widest steps, and only they, are built for AVX-512 (its byte operations, BW).
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx2")
#endif
// The same on sixty-four bytes, a comparison's marks a bit a byte.
struct Lanes64 {
    using Bytes = __m512i;
    using Marks = __mmask64;
    static constexpr std::ptrdiff_t kWidth = 64;
    static Bytes load(const char* p) { return _mm512_loadu_si512(p); }
    static Bytes all(char c) { return _mm512_set1_epi8(c); }
    static Marks same(Bytes a, Bytes b) { return _mm512_cmpeq_epi8_mask(a, b); }
    static Marks both(Marks a, Marks b) { return a & b; }
    static Marks either(Marks a, Marks b) { return a | b; }
    static Marks butNot(Marks a, Marks b) { return a & ~b; }
    static Bytes count(Bytes columns, Marks marks) { return _mm512_mask_sub_epi8(columns, marks, columns, all(-1)); }
    static std::uint64_t bits(Marks a) { return a; }
    // Stored, as GCC 12 warns falsely of its own halving steps; unaligned, as GCC for Windows
    // does not align the stack beyond 16 bytes.
    static std::size_t sum(Bytes a) {
        std::uint64_t sums[8];
        _mm512_storeu_si512(sums, _mm512_sad_epu8(a, _mm512_setzero_si512()));
        std::uint64_t total = 0;
        for (const std::uint64_t s : sums) total += s;
        return static_cast<std::size_t>(total);
    }
};

namespace widest {
using Lanes = Lanes64;
#include "text/search_steps.inc"
}  // namespace widest
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

const char* findClueInVectors(const char*& at, const char* to, std::string_view clue, std::size_t& newlines) {
#ifdef TR_WIDE_STEPS
    if (steps == 64) return widest::findClueInSteps(at, to, clue, newlines);
    if (steps == 32) return wide::findClueInSteps(at, to, clue, newlines);
#endif
#ifdef __SSE2__
    return narrow::findClueInSteps(at, to, clue, newlines);
#else
    (void)to, (void)clue, (void)newlines;
    return nullptr;
#endif
}

template <bool kNul>
const char* findStopInVectors(const char*& at, const char* to) {
#ifdef TR_WIDE_STEPS
    if (steps == 64) return widest::findStopInSteps<kNul>(at, to);
    if (steps == 32) return wide::findStopInSteps<kNul>(at, to);
#endif
#ifdef __SSE2__
    return narrow::findStopInSteps<kNul>(at, to);
#else
    (void)to;
    return nullptr;
#endif
}

}  // namespace

int widestSteps() { return processorSteps; }

int useSteps(int width) {
#ifdef TR_WIDE_STEPS
    const int before = steps;
    steps = std::clamp(width, 16, processorSteps);
    return before;
#else
    (void)width;
    return processorSteps;
#endif
}

bool useWideSteps(bool on) { return useSteps(on ? processorSteps : 16) > 16; }

const char* findClue(const char* from, const char* to, std::string_view clue, std::size_t& newlines) {
    newlines = 0;
    const std::size_t n = clue.size();
    // A header line mostly follows an end line at once: then there is nothing to search.
    if (static_cast<std::size_t>(to - from) >= n && *from == clue.front() && clueAt(from, clue)) return from;
    const char* at = from;
    if (n >= 2)
        if (const char* hit = findClueInVectors(at, to, clue, newlines)) return hit;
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
    if (const char* stop = findStopInVectors<kNul>(at, to)) return stop;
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

// Sixteen bytes a test where SSE2 is there, the last sixteen overlapping those before them, so
// that an end line takes two tests: the end line of every mail meets it, and side by side over
// the 100 MB scan a plain loop (one the compiler vectorises) took 3.1% more instructions, one
// that stops at the first such byte more still.
bool singleBytesWithout(const char* from, const char* to, char c) {
#ifdef __SSE2__
    if (to - from >= 16) {
        const __m128i cs = _mm_set1_epi8(c), nuls = _mm_setzero_si128();
        auto clean = [&](const char* p) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, cs), _mm_cmpeq_epi8(bytes, nuls));
            return _mm_movemask_epi8(_mm_or_si128(bytes, found)) == 0;
        };
        for (; to - from > 16; from += 16)
            if (!clean(from)) return false;
        return clean(to - 16);
    }
#endif
    for (; from < to; ++from)
        if (*from == c || *from == '\0' || static_cast<unsigned char>(*from) >= 0x80) return false;
    return true;
}

}  // namespace tr
