// The digest's update in AVX2 and in AVX-512 steps, where the build can make them (x86 with GCC
// or clang); the caller asks the processor first. state is an XXH3_state_t made and reset by the
// SSE2 build the rest of the programs are built for.
#pragma once

#include <cstddef>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define TR_WIDE_DIGEST 1
namespace tr::wide {
void digestUpdate(void* state, const void* data, std::size_t size);
}  // namespace tr::wide
namespace tr::widest {
void digestUpdate(void* state, const void* data, std::size_t size);
}  // namespace tr::widest
#endif
