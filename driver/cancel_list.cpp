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
    // About 16 bits for each filed text: a text not filed finds its bit set one time in 16.
    std::size_t words = 1;
    while (words * 4 < byPrefix_.size()) words *= 2;
    filter_.assign(words, 0);
    for (const auto& [prefix, entries] : byPrefix_) {
        std::size_t bit = std::hash<std::string_view>{}(prefix) & (words * 64 - 1);
        filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::sort(prefixLengths_.begin(), prefixLengths_.end());
    prefixLengths_.erase(std::unique(prefixLengths_.begin(), prefixLengths_.end()), prefixLengths_.end());
}

bool CancelList::mayBeFiled(std::size_t hash) const {
    std::size_t bit = hash & (filter_.size() * 64 - 1);
    return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

const char* CancelList::cancelledBy(const char* senderId) const {
    if (std::strchr(senderId, '/') != nullptr) return "/";
    const std::string_view id(senderId);
    const char* first = nullptr;
    std::size_t firstPlace = 0;
    for (std::size_t length : prefixLengths_) {
        if (length > id.size()) break;
        const std::string_view prefix = id.substr(0, length);
        if (!mayBeFiled(std::hash<std::string_view>{}(prefix))) continue;
        auto bucket = byPrefix_.find(prefix);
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
