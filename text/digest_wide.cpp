// XXH3's update in AVX2 steps. The run digests every byte of its capture as it reads it; the
// state is the same whichever steps fed it, so the value is the same too.
#include "text/digest_wide.h"

#ifdef TR_WIDE_DIGEST
#define TR_DIGEST_TARGET "avx2"
#define TR_DIGEST_VECTOR 2  // XXH_AVX2
#define TR_DIGEST_STEPS wide
#include "text/digest_steps.inc"
#endif
