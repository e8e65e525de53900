#include "driver/cancel_list.h"

#include <algorithm>
#include <cstring>

#include "text/sjis.h"
#include "text/wildcard.h"

namespace tr {

namespace {

bool isWildcard(char c) { return c == '*' || c == '?' || c == '\\'; }

// The literal characters from p up to the first wildcard or escape character, whole characters.
std::string_view literalRun(const char* p) {
    const char* end = p;
    while (*end != '\0' && !isWildcard(*end)) end += charWidth(end);
    return {p, static_cast<std::size_t>(end - p)};
}

// A value that begins with a star: the literal text right after its run of stars (and of the
// "?" the star absorbs). The star ends at the first character that begins like this text, and
// the text must follow there, so a matching ID holds it, starting at one of its characters.
// Empty when the value has no such text (nothing, or an escape, follows the run).
std::string_view innerText(const char* value) {
    const char* p = value;
    while (*p == '*' || *p == '?') ++p;
    return literalRun(p);
}

std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

void keepSortedOnce(std::vector<std::size_t>& lengths) {
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
}

}  // namespace

CancelList::CancelList(ConfigStore& store) {
    std::vector<const char*> values;
    for (const char* v = store.findFirst("CID", nullptr); v != nullptr; v = store.findNext(nullptr)) values.push_back(v);
    byPrefix_.reserve(values.size());
    for (std::size_t place = 0; place < values.size(); ++place) {
        const char* v = values[place];
        const char* matched = v;
        if (std::strstr(v, "**") != nullptr) {  // only a run of stars can collapse
            std::string pattern = collapseStarRuns(v);
            if (pattern != v) matched = collapsed_.emplace_back(std::move(pattern)).c_str();
        }
        const Entry entry{place, v, matched};
        const std::string_view inner = v[0] == '*' ? innerText(v) : std::string_view();
        if (!inner.empty()) {
            byInnerText_[inner].push_back(entry);
            innerLengths_.push_back(inner.size());
        } else {
            const std::string_view prefix = literalRun(v);
            byPrefix_[prefix].push_back(entry);
            prefixLengths_.push_back(prefix.size());
        }
    }
    // About 16 bits for each filed text: a text not filed finds its bit set one time in 16.
    std::size_t words = 1;
    while (words * 4 < byPrefix_.size() + byInnerText_.size()) words *= 2;
    filter_.assign(words, 0);
    for (const Files* files : {&byPrefix_, &byInnerText_}) {
        for (const auto& [text, entries] : *files) {
            std::size_t bit = hashOf(text) & (words * 64 - 1);
            filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
        }
    }
    keepSortedOnce(prefixLengths_);
    keepSortedOnce(innerLengths_);
}

bool CancelList::mayBeFiled(std::size_t hash) const {
    std::size_t bit = hash & (filter_.size() * 64 - 1);
    return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

void CancelList::tryFiled(const Files& files, std::string_view key, const char* senderId, const Entry*& first) const {
    if (!mayBeFiled(hashOf(key))) return;
    auto file = files.find(key);
    if (file == files.end()) return;
    for (const Entry& entry : file->second) {
        if (first != nullptr && entry.place >= first->place) return;
        if (wildcardMatch(senderId, entry.pattern)) {
            first = &entry;
            return;
        }
    }
}

const char* CancelList::cancelledBy(const char* senderId) const {
    if (std::strchr(senderId, '/') != nullptr) return "/";
    const std::string_view id(senderId);
    const Entry* first = nullptr;
    for (std::size_t length : prefixLengths_) {
        if (length > id.size()) break;
        tryFiled(byPrefix_, id.substr(0, length), senderId, first);
    }
    // The inner texts, at every character of the ID.
    if (!innerLengths_.empty()) {
        for (std::size_t at = 0; at < id.size(); at += charWidth(senderId + at)) {
            for (std::size_t length : innerLengths_) {
                if (length > id.size() - at) break;
                tryFiled(byInnerText_, id.substr(at, length), senderId, first);
            }
        }
    }
    return first != nullptr ? first->value : nullptr;
}

}  // namespace tr
