#include "driver/mail_log_format.h"

#include <cstring>

#include "text/string_helpers.h"

namespace tr {

void cutSenderId(const char* line, std::size_t from, std::size_t width, char* senderId) {
    if (width > kSenderIdMax) width = kSenderIdMax;
    std::size_t length = byteLength(line);
    std::size_t taken = 0;
    if (length > from) taken = length - from < width ? length - from : width;
    std::memcpy(senderId, line + (taken > 0 ? from : 0), taken);
    senderId[taken] = '\0';
    // Most IDs hold no blank byte at all, which two byte searches tell.
    if (std::memchr(senderId, ' ', taken) != nullptr || std::memchr(senderId, '\t', taken) != nullptr)
        removeBlanks(senderId);
}

}  // namespace tr
