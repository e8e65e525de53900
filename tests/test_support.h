// Temporary directories and whole-file reads and writes for the tests.
#pragma once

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

}  // namespace tr::test
