// XXH3's update in AVX2 steps. The run digests every byte of its capture as it reads it; the
// state is the same whichever steps fed it, so the value is the same too.
#include "text/digest_wide.h"

#ifdef TR_WIDE_DIGEST
#include <immintrin.h>
#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define TR_DIGEST_VECTOR 2  // XXH_AVX2
#define TR_DIGEST_STEPS wide
#include "text/digest_steps.inc"
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
