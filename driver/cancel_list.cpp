#include "driver/cancel_list.h"

#include <cstring>

#include "text/sjis.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// A value without wildcard characters matches exactly the text that equals it byte for byte.
bool isPlain(const char* value) {
    for (const char* p = value; *p != '\0'; p += charWidth(p))
        if (*p == '*' || *p == '?' || *p == '\\') return false;
    return true;
}

}  // namespace

CancelList::CancelList(ConfigStore& store) {
    for (const char* v = store.findFirst("CID", nullptr); v != nullptr; v = store.findNext(nullptr)) {
        std::size_t place = values_.size();
        values_.push_back(v);
        if (isPlain(v))
            plainIds_.emplace(v, place);  // keeps the first place of a repeated value
        else
            patterns_.emplace_back(place, v);
    }
}

const char* CancelList::cancelledBy(const char* senderId) const {
    if (std::strchr(senderId, '/') != nullptr) return "/";
    std::size_t plainPlace = values_.size();
    if (auto hit = plainIds_.find(senderId); hit != plainIds_.end()) plainPlace = hit->second;
    for (const auto& [place, pattern] : patterns_) {
        if (place > plainPlace) break;
        if (wildcardMatch(senderId, pattern)) return pattern;
    }
    return plainPlace < values_.size() ? values_[plainPlace] : nullptr;
}

}  // namespace tr
