// Property checks shared by the fuzz targets and by the test that replays their corpora: each
// takes arbitrary bytes, drives one part of the system with them, and aborts with a message
// when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tr::fuzz {

void checkWildcardMatch(const std::uint8_t* data, std::size_t size);
void checkFieldSplitter(const std::uint8_t* data, std::size_t size);
void checkConfigLoad(const std::uint8_t* data, std::size_t size);
void checkTextReader(const std::uint8_t* data, std::size_t size);
// The first byte picks the program; the rest is the capture.
void checkWholeRun(const std::uint8_t* data, std::size_t size);

}  // namespace tr::fuzz
