// The text helpers that reach the file system: deletion by name pattern and temporary names.
#include "text/file_helpers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tr {

namespace {

// The temporary-name service: the prefix, a number counting up from 0 and ".$$$". A directory
// that ends in a backslash or a drive's colon takes no separator either.
bool tempNameIn(const char* directory, const char* prefix, std::string& name) {
    if (*directory != '\0' && !sys::isDirectory(directory)) return false;
    const std::string base = sys::directoryPrefix(directory, "\\:");
    for (unsigned long n = 0; n < 100000; ++n) {
        name = base + prefix + std::to_string(n) + ".$$$";
        if (!sys::fileExists(name.c_str())) return true;
    }
    return false;
}

}  // namespace

int deleteMatchingFiles(const char* directory, const char* pattern) {
    std::vector<std::string> names;
    int status = sys::findFiles(directory, pattern, names);
    for (const std::string& name : names) sys::removeFile((sys::directoryPrefix(directory) + name).c_str());
    return status;
}

std::string& makeTempName(std::string& buffer, const char* directory, const char* prefix) {
    buffer.clear();
    if (std::strlen(prefix) > 5 || std::strchr(prefix, '.') != nullptr) return buffer;
    const char* tmp = std::getenv("TMP");
    for (const char* candidate : {tmp, directory, ""}) {
        if (candidate != nullptr && tempNameIn(candidate, prefix, buffer)) return buffer;
    }
    buffer.clear();
    return buffer;
}

}  // namespace tr
