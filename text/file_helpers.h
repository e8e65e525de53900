// The text helpers that reach the file system: deleting files by a DOS-style name pattern and
// making a temporary file name. Both go through the platform layer; neither throws, and each
// says in its result what it could not do.
#pragma once

#include <string>

namespace tr {

// Deletes the ordinary files of directory whose names match pattern ("*" and "?", a name and
// an extension, letter case ignored; "*.*" is every file). Failed deletions are passed over.
// The result is the non-zero status the search ended with: ENOENT when it ran out of files.
int deleteMatchingFiles(const char* directory, const char* pattern);

// The first name "<dir>/<prefix><n>.$$$" (n from 0) with no file, tried in the directory that
// TMP names, then directory (may be null), then the current one; buffer becomes empty when the
// prefix is over 5 bytes or holds a "." or no name can be made.
std::string& makeTempName(std::string& buffer, const char* directory, const char* prefix);

}  // namespace tr
