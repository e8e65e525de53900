#include "driver/cancel_list.h"

#include <algorithm>
#include <cstring>

#include "text/sjis.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// The bytes before the first wildcard or escape character, in whole characters. A text that
// matches the value begins with exactly these bytes.
std::string_view literalPrefix(const char* value) {
    const char* p = value;
    while (*p != '\0' && *p != '*' && *p != '?' && *p != '\\') p += charWidth(p);
    return {value, static_cast<std::size_t>(p - value)};
}

}  // namespace

CancelList::CancelList(ConfigStore& store) {
    std::size_t place = 0;
    for (const char* v = store.findFirst("CID", nullptr); v != nullptr; v = store.findNext(nullptr), ++place) {
        std::string_view prefix = literalPrefix(v);
        byPrefix_[prefix].emplace_back(place, v);
        prefixLengths_.push_back(prefix.size());
    }
    std::sort(prefixLengths_.begin(), prefixLengths_.end());
    prefixLengths_.erase(std::unique(prefixLengths_.begin(), prefixLengths_.end()), prefixLengths_.end());
}

const char* CancelList::cancelledBy(const char* senderId) const {
    if (std::strchr(senderId, '/') != nullptr) return "/";
    const std::string_view id(senderId);
    const char* first = nullptr;
    std::size_t firstPlace = 0;
    for (std::size_t length : prefixLengths_) {
        if (length > id.size()) break;
        auto bucket = byPrefix_.find(id.substr(0, length));
        if (bucket == byPrefix_.end()) continue;
        for (const auto& [place, value] : bucket->second) {
            if (first != nullptr && place >= firstPlace) break;
            if (wildcardMatch(senderId, value)) {
                first = value;
                firstPlace = place;
                break;
            }
        }
    }
    return first;
}

}  // namespace tr
