// Why the list is built as it is:
// - Each value is tried only for IDs that hold the literal text it is filed under, so the test
//   of one ID costs about the same for ten values or a hundred thousand.
// - The files are a few flat arrays filled in two passes, not a map of vectors, so a long list
//   is built with a handful of allocations and read with few cache misses.
// - A small bit filter answers most IDs, which hold no filed text at all, before any table is read.
#include "mail/cancel_list.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/byte_search.h"
#include "text/sjis.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// A value that begins with a star: the literal text right after its run of stars (and of the
// "?" the star absorbs). The star ends at the first character that begins like this text, and
// the text must follow there, so a matching ID holds it, starting at one of its characters.
// Empty when the value has no such text (nothing, or an escape, follows the run).
std::string_view innerText(const char* value) {
    const char* p = value;
    while (*p == '*' || *p == '?') ++p;
    return literalRun(p);
}

// Texts are hashed as polynomials of their bytes, so that the hash of any piece of an ID comes
// from the hashes of the ID's beginnings in two steps; a final mix spreads the bits that the
// table and the filter take. Equal hashes only send a lookup to compare texts.
constexpr std::uint64_t kBase = 0x9E3779B97F4A7C15ull;
constexpr std::size_t kRolled = 64;  // the longest ID whose pieces are hashed from its beginnings

constexpr std::array<std::uint64_t, kRolled + 1> kPowers = [] {
    std::array<std::uint64_t, kRolled + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i <= kRolled; ++i) powers[i] = powers[i - 1] * kBase;
    return powers;
}();

std::uint64_t polynomialOf(std::string_view text) {
    std::uint64_t h = 0;
    for (char c : text) h = h * kBase + static_cast<unsigned char>(c);
    return h;
}

std::size_t mixed(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<std::size_t>(h ^ (h >> 33));
}

std::size_t hashOf(std::string_view text) { return mixed(polynomialOf(text)); }

// The hashes of an ID's pieces, as hashOf gives them. The ID is measured in the same pass that
// hashes its beginnings, and told when it holds a "/".
class PieceHashes {
public:
    explicit PieceHashes(const char* id) {
        std::size_t size = 0;
        beginnings_[0] = 0;
        for (; id[size] != '\0' && size < kRolled; ++size) {
            beginnings_[size + 1] = beginnings_[size] * kBase + static_cast<unsigned char>(id[size]);
            slash_ |= id[size] == '/';
        }
        for (; id[size] != '\0'; ++size) slash_ |= id[size] == '/';
        id_ = {id, size};
    }
    std::string_view id() const { return id_; }
    bool holdsSlash() const { return slash_; }
    std::size_t of(std::size_t at, std::size_t length) const {
        if (id_.size() > kRolled) return hashOf(id_.substr(at, length));
        return mixed(beginnings_[at + length] - beginnings_[at] * kPowers[length]);
    }

private:
    std::string_view id_;
    bool slash_ = false;
    std::uint64_t beginnings_[kRolled + 1];  // of the first i bytes; only those of the ID are set
};

// The bits of a hash that neither the filter nor a table's slot number is taken from.
std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32); }

void markInFilter(std::vector<std::uint64_t>& filter, std::size_t hash) {
    std::size_t bit = hash & (filter.size() * 64 - 1);
    filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

// A run of two stars or more, which collapses: the text is a few bytes, faster looked through
// than handed to a search for any text.
bool holdsStarRun(const char* value) {
    for (const char* p = value; *p != '\0'; ++p)
        if (p[0] == '*' && p[1] == '*') return true;
    return false;
}

// The smallest power of two that is at least n, and at least 1.
std::size_t powerOfTwoAtLeast(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size *= 2;
    return size;
}

}  // namespace

// Files each text once, in the order the texts first come, then places every entry right
// behind the entries filed before it under the same text: each text's entries stay in the order
// they came, which is store order. The slots of a long list lie all over a table larger than
// the cache, so each is asked for some entries before it is read, and the waits overlap.
void CancelList::Files::build(const std::vector<Entry>& filed, const std::vector<std::string_view>& filedUnder,
                              std::vector<std::uint64_t>& filter) {
    slots.assign(powerOfTwoAtLeast(2 * filed.size()), Slot{});
    const std::size_t mask = slots.size() - 1;
    std::vector<std::uint32_t> textOf(filed.size());
    std::vector<std::uint32_t> counts;
    texts.reserve(filed.size());
    counts.reserve(filed.size());
    std::vector<bool> lengthSeen;
    constexpr std::size_t kAhead = 16;
    std::size_t hashesAhead[kAhead];
    auto askAhead = [&](std::size_t i) {
        if (i >= filed.size()) return;
        hashesAhead[i % kAhead] = hashOf(filedUnder[i]);
        __builtin_prefetch(&slots[hashesAhead[i % kAhead] & mask]);
    };
    for (std::size_t i = 0; i < kAhead; ++i) askAhead(i);
    for (std::size_t i = 0; i < filed.size(); ++i) {
        const std::string_view text = filedUnder[i];
        const std::size_t hash = hashesAhead[i % kAhead];
        askAhead(i + kAhead);
        std::size_t slot = hash & mask;
        while (slots[slot].text != 0 && !(slots[slot].tag == tagOf(hash) && texts[slots[slot].text - 1] == text))
            slot = (slot + 1) & mask;
        if (slots[slot].text == 0) {
            texts.push_back(text);
            counts.push_back(0);
            slots[slot] = {tagOf(hash), static_cast<std::uint32_t>(texts.size())};
            markInFilter(filter, hash);
            if (text.size() >= lengthSeen.size()) lengthSeen.resize(text.size() + 1);
            if (!lengthSeen[text.size()]) lengths.push_back(text.size());
            lengthSeen[text.size()] = true;
        }
        textOf[i] = slots[slot].text - 1;
        ++counts[textOf[i]];
    }
    starts.assign(texts.size() + 1, 0);
    for (std::size_t t = 0; t < texts.size(); ++t) starts[t + 1] = starts[t] + counts[t];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    entries.resize(filed.size());
    for (std::size_t i = 0; i < filed.size(); ++i) entries[next[textOf[i]]++] = filed[i];
    std::sort(lengths.begin(), lengths.end());
}

// Inline, as tryFiled is: an ID is looked up under a few lengths each time, and two calls for
// each cost more than the probe itself.
[[gnu::always_inline]] inline std::span<const CancelList::Entry> CancelList::Files::find(std::string_view text,
                                                                                       std::size_t hash) const {
    if (texts.empty()) return {};
    const std::size_t mask = slots.size() - 1;
    for (std::size_t slot = hash & mask; slots[slot].text != 0; slot = (slot + 1) & mask) {
        if (slots[slot].tag != tagOf(hash)) continue;
        const std::uint32_t t = slots[slot].text - 1;
        if (texts[t].size() == text.size() && sameBytes(texts[t].data(), text.data(), text.size()))
            return {entries.data() + starts[t], entries.data() + starts[t + 1]};
    }
    return {};
}

CancelList::CancelList(ConfigStore& store) {
    std::vector<Entry> byPrefix, byInnerText;
    std::vector<std::string_view> prefixes, innerTexts;  // what each entry is filed under
    // Room for every entry of the store: the pages a list does not fill are never touched, and
    // a long list is not copied as it grows.
    for (auto* v : {&byPrefix, &byInnerText}) v->reserve(store.count());
    for (auto* v : {&prefixes, &innerTexts}) v->reserve(store.count());
    std::uint32_t place = 0;
    // The CID entries where they stand in the list, not a lookup for each: findNext took a fifth
    // of building a list of 100,000.
    for (const ConfigEntry& entry : store.keyRange("CID")) {
        if (entry.keyLength() != 3 || std::memcmp(entry.key(), "CID", 3) != 0) continue;
        const char* v = entry.value();
        const char* matched = v;
        // Only a run of stars can collapse, and none stands in the literal text a value begins
        // with, which most values are whole.
        const std::string_view lead = literalRun(v);
        if (holdsStarRun(v + lead.size())) {
            std::string pattern = collapseStarRuns(v);
            if (pattern != v) matched = collapsed_.emplace_back(std::move(pattern)).c_str();
        }
        // A value that begins with stars is filed under its inner text when it has one.
        if (const std::string_view inner = v[0] == '*' ? innerText(v) : std::string_view(); !inner.empty()) {
            byInnerText.push_back({v, matched, place, Test::Pattern});
            innerTexts.push_back(inner);
        } else {
            // The value is its literal beginning and a final star when a star and the end
            // follow that beginning (in the collapsed pattern, which has the same beginning).
            Test test = Test::Pattern;
            if (matched[lead.size()] == '\0') test = Test::Whole;
            if (matched[lead.size()] == '*' && matched[lead.size() + 1] == '\0') test = Test::Beginning;
            byPrefix.push_back({v, matched, place, test});
            prefixes.push_back(lead);
        }
        ++place;
    }
    // At least 16 bits for each filed text (a value each at most): a text not filed finds its
    // bit set one time in 16 at most.
    filter_.assign(powerOfTwoAtLeast((byPrefix.size() + byInnerText.size() + 3) / 4), 0);
    byPrefix_.build(byPrefix, prefixes, filter_);
    // Given back before the second file is built, which then reuses their pages.
    std::vector<Entry>().swap(byPrefix);
    std::vector<std::string_view>().swap(prefixes);
    byInnerText_.build(byInnerText, innerTexts, filter_);
}

bool CancelList::mayBeFiled(std::size_t hash) const {
    std::size_t bit = hash & (filter_.size() * 64 - 1);
    return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
}

[[gnu::always_inline]] inline void CancelList::tryFiled(const Files& files, std::string_view key, std::size_t hash,
                                                       std::string_view senderId, const Entry*& first) const {
    if (!mayBeFiled(hash)) return;
    for (const Entry& entry : files.find(key, hash)) {
        if (first != nullptr && entry.place >= first->place) return;
        bool matches = entry.test == Test::Beginning;
        if (entry.test == Test::Whole) matches = key.size() == senderId.size();
        if (entry.test == Test::Pattern) matches = wildcardMatch(senderId.data(), entry.pattern);
        if (matches) {
            first = &entry;
            return;
        }
    }
}

const char* CancelList::cancelledBy(const char* senderId) const {
    const PieceHashes hashes(senderId);
    if (hashes.holdsSlash()) return "/";
    const std::string_view id = hashes.id();
    const Entry* first = nullptr;
    for (std::size_t length : byPrefix_.lengths) {
        if (length > id.size()) break;
        tryFiled(byPrefix_, id.substr(0, length), hashes.of(0, length), id, first);
    }
    // The inner texts, at every character of the ID that the shortest of them fits behind: the
    // filter, asked first, turns most away.
    if (!byInnerText_.lengths.empty()) {
        const std::size_t shortest = byInnerText_.lengths.front();
        for (std::size_t at = 0; at + shortest <= id.size(); at += charWidth(senderId + at)) {
            for (std::size_t length : byInnerText_.lengths) {
                if (length > id.size() - at) break;
                if (const std::size_t hash = hashes.of(at, length); mayBeFiled(hash))
                    tryFiled(byInnerText_, id.substr(at, length), hash, id, first);
            }
        }
    }
    return first != nullptr ? first->value : nullptr;
}

}  // namespace tr
