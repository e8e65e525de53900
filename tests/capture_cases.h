// The shape every end-to-end capture case shares: a configuration and a capture go into a
// temporary directory, one program runs there, and its output and command file are compared
// byte for byte. Texts are written with LF line ends and compared as CR LF files.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace tr::test {

struct CaptureCase {
    const char* name;
    std::string config;
    std::string capture;
    std::string output;                      // what follows the banner
    std::optional<std::string> commandFile;  // nullopt: no command file is made
};

inline void PrintTo(const CaptureCase& c, std::ostream* out) { *out << c.name; }

std::string banner(const std::string& hostLine);
std::string summary(long commands, long cancelled);
// A block with NETID "KT", UPFILE "UP" and UPFMT "FMT".
std::string block(const std::string& id, const std::string& body);

// Runs program on the case in a fresh directory and checks the status, output and command file.
void expectCapture(const std::string& program, const std::string& hostLine, const CaptureCase& c);

}  // namespace tr::test
