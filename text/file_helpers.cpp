// The text helpers that reach the file system: deletion by name pattern and temporary names.
#include "text/file_helpers.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tr {

namespace {

// directory and name with one separator between them; none for the current directory.
std::string joinPath(const char* directory, const std::string& name) {
    std::string path = directory;
    if (!path.empty() && !sys::endsInSeparator(directory)) path += sys::kPathSeparator;
    return path + name;
}

// The temporary-name service: the prefix, a number counting up from 0 and ".$$$".
bool tempNameIn(const char* directory, const char* prefix, std::string& name) {
    if (*directory != '\0' && !sys::isDirectory(directory)) return false;
    std::string base = directory;
    if (!base.empty() && !sys::endsInSeparator(directory) && base.back() != '\\' && base.back() != ':')
        base += sys::kPathSeparator;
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
    for (const std::string& name : names) sys::removeFile(joinPath(directory, name).c_str());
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
