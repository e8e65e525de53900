// Property checks shared by the fuzz targets and by the test that replays their corpora: each
// takes arbitrary bytes, drives one part of the system with them, and aborts with a message
// when a property breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tr::fuzz {

void checkWildcardMatch(const std::uint8_t* data, std::size_t size);
void checkFieldSplitter(const std::uint8_t* data, std::size_t size);
void checkConfigLoad(const std::uint8_t* data, std::size_t size);
void checkTextReader(const std::uint8_t* data, std::size_t size);
// Reads raw in text mode, bufferSize bytes a read at most, passing over the lines without clue
// (no CR or LF in it) before each read: the pieces met are the reader's, in order, with their
// line numbers, and none missed holds the clue.
void checkSkippingReader(const std::string& raw, int bufferSize, const std::string& clue);
// The first byte picks the program; the rest is the capture.
void checkWholeRun(const std::uint8_t* data, std::size_t size);

}  // namespace tr::fuzz
