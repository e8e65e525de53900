#include "text/notes.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace tr {

// The line is made whole first, so that its paths reach the terminal in the terminal's encoding.
void Notes::say(const char* format, ...) const {
    if (err == nullptr) return;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line = std::string(program) + ": ";
    if (length > 0) {
        const std::size_t start = line.size();
        line.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(line.data() + start, static_cast<std::size_t>(length) + 1, format, again);
        line.resize(start + static_cast<std::size_t>(length));
    }
    va_end(again);
    line += '\n';
    sys::writeOperatorText(err, line);  // a line the operator cannot be shown is lost, nothing more
    std::fflush(err);
}

void Notes::failed(const char* path, int error) const {
    if (error != 0) say("%s: %s", path != nullptr ? path : "(not set)", std::strerror(error));
}

}  // namespace tr
