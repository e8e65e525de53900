#include "driver/mail_log_format.h"

#include <cstring>

#include "text/string_helpers.h"

namespace tr {

void cutSenderId(std::string_view line, std::size_t from, std::size_t width, char* senderId) {
    if (width > kSenderIdMax) width = kSenderIdMax;
    const std::size_t length = line.size();
    std::size_t taken = 0;
    if (length > from) taken = length - from < width ? length - from : width;
    if (taken > 0) std::memcpy(senderId, line.data() + from, taken);
    senderId[taken] = '\0';
    // Most IDs hold no blank byte at all: a look at their few bytes tells, faster than a search.
    for (std::size_t i = 0; i < taken; ++i)
        if (senderId[i] == ' ' || senderId[i] == '\t') {
            removeBlanks(senderId);
            break;
        }
}

LineString::LineString(std::string_view line) {
    if (line.size() < sizeof room_) {
        if (!line.empty()) std::memcpy(room_, line.data(), line.size());
        room_[line.size()] = '\0';
        text_ = room_;
    } else {
        longer_.assign(line);
        text_ = longer_.c_str();
    }
}

}  // namespace tr
