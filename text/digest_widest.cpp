// XXH3's update in AVX-512 steps, as digest_wide.cpp has it in AVX2 ones.
#include "text/digest_wide.h"

#ifdef TR_WIDE_DIGEST
#ifndef __clang__
// GCC 12 warns falsely in its own AVX-512 header, of the undefined vector some intrinsics start
// from (_mm512_undefined_epi32).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define TR_DIGEST_TARGET "avx512f,avx512bw,avx2"
#define TR_DIGEST_VECTOR 3  // XXH_AVX512
#define TR_DIGEST_STEPS widest
#include "text/digest_steps.inc"
#endif
