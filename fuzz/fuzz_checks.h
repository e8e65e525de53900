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
// Runs the editing operations the bytes spell on two stores and on a plain list model of each:
// the first place where they disagree, or nothing.
std::string configEditDisagreement(const std::uint8_t* data, std::size_t size);
void checkConfigEdit(const std::uint8_t* data, std::size_t size);
void checkTextReader(const std::uint8_t* data, std::size_t size);
// Reads raw in text mode, bufferSize bytes a read at most, passing over the lines without clue
// (no CR or LF in it) before each read: the pieces met are the reader's, in order, with their
// line numbers, and none missed holds the clue.
void checkSkippingReader(const std::string& raw, int bufferSize, const std::string& clue);
// The first byte picks the program; the rest is the capture.
void checkWholeRun(const std::uint8_t* data, std::size_t size);
// The first byte picks the reader (even: the journal, odd: the record of taken mail, and the
// day it is read on); the rest is the file.
void checkOwnFiles(const std::uint8_t* data, std::size_t size);

}  // namespace tr::fuzz
