// What the operator is told beside the messages on standard output: a line on standard error,
// prefixed with the program's name, with the path and the system's reason after a failure, a
// warning, or word that the run is waiting. Standard output never carries these.
#pragma once

#include <cstdio>

namespace tr {

struct Notes {
    const char* program = "";
    std::FILE* err = nullptr;  // null says nothing

#ifdef __MINGW32__
    void say(const char* format, ...) const __attribute__((format(gnu_printf, 2, 3)));
#else
    void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
#endif
    // "PATH: the system's reason for error"
    void failed(const char* path, int error) const;
};

}  // namespace tr
