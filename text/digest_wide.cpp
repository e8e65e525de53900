// XXH3's update built for AVX2, for the processors that have it: the run digests every byte of
// its capture as it reads it, and the AVX2 steps take less time than the SSE2 ones the rest of
// the programs are built for. The state is the same whichever steps fed it, so the value
// is the same too. Only this file is built for AVX2, and it holds nothing but that one call.
#include "text/digest_wide.h"

#ifdef TR_WIDE_DIGEST
#include <immintrin.h>
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define XXH_INLINE_ALL
#define XXH_VECTOR 2  // XXH_AVX2
#include <xxhash.h>

namespace tr::wide {

void digestUpdate(void* state, const void* data, std::size_t size) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

}  // namespace tr::wide
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
