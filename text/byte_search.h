// Searches of a byte range for what the text stream looks for in its buffer: the first place
// of a clue with the newlines before it, and the start of a line. Plain byte semantics, whatever
// the encoding; sixteen bytes a step where SSE2 is there, one at a time elsewhere. Never reads
// outside the range it is given.
#pragma once

#include <cstddef>
#include <string_view>

namespace tr {

// The first place in [from, to) where clue (not empty) begins, or null; newlines is set to the
// number of newlines before that place, or in the whole range when there is none.
const char* findClue(const char* from, const char* to, std::string_view clue, std::size_t& newlines);

// Where the line that holds the byte before at begins, but not before from.
const char* lineStartBefore(const char* from, const char* at);

}  // namespace tr
