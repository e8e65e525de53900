#include "text/digest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "platform/platform.h"
#include "text/digest_wide.h"

namespace tr {

namespace {

// The state is built in place inside state_, so a larger or more strictly aligned one must stop
// the build.
static_assert(sizeof(XXH3_state_t) <= 640 && alignof(XXH3_state_t) <= 64, "Digest::state_ too small");

XXH3_state_t* stateOf(unsigned char* bytes) { return std::launder(reinterpret_cast<XXH3_state_t*>(bytes)); }
const XXH3_state_t* stateOf(const unsigned char* bytes) {
    return std::launder(reinterpret_cast<const XXH3_state_t*>(bytes));
}

Digest128 fromHash(XXH128_hash_t hash) { return {hash.low64, hash.high64}; }

#ifdef TR_WIDE_DIGEST
enum class Steps { Sse2, Avx2, Avx512 };
Steps widestSteps() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) return Steps::Avx512;
    return __builtin_cpu_supports("avx2") ? Steps::Avx2 : Steps::Sse2;
}
const Steps digestSteps = widestSteps();
#endif

void feed(XXH3_state_t* state, const void* data, std::size_t size) {
#ifdef TR_WIDE_DIGEST
    // Whole reads of the capture come this way: digesting a 100 MB capture as it is scanned costs
    // 6.2% of the scan's time in SSE2 steps and 4.5% in AVX2 ones (medians of 15 alternated
    // pairs); AVX-512 steps take 1.3 ms a 100 MB where AVX2 ones take 1.9.
    if (size >= 256 && digestSteps == Steps::Avx512) {
        widest::digestUpdate(state, data, size);
        return;
    }
    if (size >= 256 && digestSteps == Steps::Avx2) {
        wide::digestUpdate(state, data, size);
        return;
    }
#endif
    XXH3_128bits_update(state, data, size);
}

}  // namespace

Digest::Digest() {
    auto* state = new (state_) XXH3_state_t;
    XXH3_INITSTATE(state);
    XXH3_128bits_reset(state);
}

void Digest::reset() {
    if (stateFed_) XXH3_128bits_reset(stateOf(state_));
    stateFed_ = false;
    staged_ = 0;
    total_ = 0;
}

// The staged bytes go first, then data: a large piece is hashed where it stands.
void Digest::updateState(const void* data, std::size_t size) {
    XXH3_state_t* state = stateOf(state_);
    feed(state, stage_, staged_);
    staged_ = 0;
    stateFed_ = true;
    total_ += size;
    feed(state, data, size);
}

// The bytes no more than the stage holds are hashed in one pass, which gives what the state
// would; else a copy of the state takes the staged bytes, so that this one can go on.
Digest128 Digest::value() const {
    if (!stateFed_) return fromHash(XXH3_128bits(stage_, staged_));
    XXH3_state_t state;
    XXH3_copyState(&state, stateOf(state_));
    XXH3_128bits_update(&state, stage_, staged_);
    return fromHash(XXH3_128bits_digest(&state));
}

Digest128 digestOf(std::string_view bytes) { return fromHash(XXH3_128bits(bytes.data(), bytes.size())); }

std::string toHex(const Digest128& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The lowest four bits land last in their half: i = 0 fills places 15 and 31.
        text[static_cast<std::size_t>(15 - i)] = kDigits[(digest.high >> (4 * i)) & 15];
        text[static_cast<std::size_t>(31 - i)] = kDigits[(digest.low >> (4 * i)) & 15];
    }
    return text;
}

bool fromHex(std::string_view text, Digest128& digest) {
    if (text.size() != 32) return false;
    std::uint64_t halves[2] = {0, 0};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        // Upper-case digits give -1 and are refused.
        const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (value < 0) return false;
        std::uint64_t& half = halves[i / 16];
        half = (half << 4) | static_cast<std::uint64_t>(value);
    }
    // Digits 0 to 15 filled halves[0], the high half; digest stays untouched on failure.
    digest = {halves[1], halves[0]};
    return true;
}

bool digestReads(int fd, long long length, Digest& digest) {
    constexpr std::size_t kChunk = 64 * 1024;
    auto chunk = std::make_unique_for_overwrite<char[]>(kChunk);
    for (long long done = 0; length < 0 || done < length;) {
        // Never asks past length: 100000 bytes take at most 65536, then 34464 if the first read is
        // full.
        std::size_t want = length < 0 ? kChunk : static_cast<std::size_t>(std::min<long long>(kChunk, length - done));
        long long n = sys::calls().read(fd, chunk.get(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            if (length < 0) return true;
            errno = EIO;  // shorter than what was read of it before
            return false;
        }
        digest.update(chunk.get(), static_cast<std::size_t>(n));
        done += n;
    }
    return true;
}

}  // namespace tr
