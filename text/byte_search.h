// Searches of a byte range for what the text stream looks for in its buffer: the first place
// of a clue, the newlines in a stretch, and the start of a line. Plain byte semantics, whatever
// the encoding; sixteen bytes a step where SSE2 is there, one at a time elsewhere. Never reads
// outside the range it is given, except where a function says so.
#pragma once

#include <cstddef>
#include <string_view>

namespace tr {

// The first place in [from, to) where clue (not empty) begins, or null.
const char* findClue(const char* from, const char* to, std::string_view clue);

// The newlines in [from, to); the countedBefore bytes before from may be read too.
std::size_t countNewlines(const char* from, const char* to, std::size_t countedBefore);

// Where the line that holds the byte before at begins, but not before from.
const char* lineStartBefore(const char* from, const char* at);

}  // namespace tr
