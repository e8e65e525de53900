/*
 * Feeds each libFuzzer input to checkOwnFiles, which aborts when a property breaks.
 */
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tr::fuzz::checkOwnFiles(data, size);
    return 0;
}
