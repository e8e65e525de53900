// Temporary directories and whole-file reads and writes for the tests.
#pragma once

#include <cstddef>
#include <string>

namespace tr::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// "\n" becomes "\r\n": the line ends of the hosts' text files.
std::string crlf(const std::string& text);

// Every byte of a string literal, NUL bytes inside it included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// The pieces appended in turn. GCC 12 warns falsely (-Wrestrict) about the insert at the front
// that "literal" + std::string makes once it is inlined, so strings built in loops use this.
template <typename... Pieces>
std::string joined(const Pieces&... pieces) {
    std::string text;
    ((text += pieces), ...);
    return text;
}

}  // namespace tr::test
