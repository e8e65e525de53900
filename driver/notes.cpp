/*
 * Formats each note as one line behind the program's name and flushes it; a null err drops it.
 */
#include "driver/notes.h"

#include <cstdarg>
#include <cstring>

namespace tr {

void Notes::say(const char* format, ...) const {
    if (err == nullptr) return;
    std::fprintf(err, "%s: ", program);
    va_list args;
    va_start(args, format);
    std::vfprintf(err, format, args);
    va_end(args);
    std::fputc('\n', err);
    std::fflush(err);
}

void Notes::failed(const char* path, int error) const {
    // Error 0 is no failure: nothing is said.
    if (error != 0) say("%s: %s", path != nullptr ? path : "(not set)", std::strerror(error));
}

}  // namespace tr
