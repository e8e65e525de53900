// Why the judgement works as it does:
// - Only a key no program reads can be a slip: one that another host's program reads may be
//   there for that program, since one configuration can serve several.
// - A slip is what a hand makes: letter case, or one edit (a letter changed, added or dropped,
//   two neighbours swapped) from a key this program reads. A key further off (COLOUR) is
//   something else, and costs nothing the run would notice.
// - The store is walked once, in its key order, so each distinct key is judged once: a cancel
//   list of any length costs a comparison with the key before for each of its lines.
// - Most keys are told from every key of this program's by their first two letters and their
//   length, without a letter by letter compare; and in a list in key order the keys that begin
//   with the same two letters stand together, so their letters are looked at once for all of
//   them, and each is then ruled out by its length, which its entry gives without a read of the
//   key. Side by side on a configuration of 100,000 keys that no program reads, the first made
//   the whole run 15% faster, and the second 4% more (81 alternated runs each).
#include "operator/config_doubts.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>

#include "operator/config_keys.h"
#include "text/sjis.h"

namespace tr {

namespace {

// This program's keys, with what rules most other keys out as slips for any of them at a glance.
// A key one edit from a known key (both of two letters or more) holds one of the known key's
// first two letters, case aside, in one of its own first two places; and its length is the known
// key's or one apart.
class KnownKeys {
public:
    explicit KnownKeys(const HostProfile& profile) : keys_(programsKeys(profile)) {
        if (keys_.size() > 32) {  // more than a mask holds: each key is tried
            always_ = ~std::uint32_t{0};
            return;
        }
        masked_ = true;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            const std::string& key = keys_[k];
            const std::uint32_t bit = std::uint32_t{1} << k;
            all_ |= bit;
            if (key.size() < 2) {
                always_ |= bit;
                continue;
            }
            byLetter_[letter(key[0])] |= bit;
            byLetter_[letter(key[1])] |= bit;
            for (std::size_t length = key.size() - 1; length <= key.size() + 1; ++length)
                byLength_[std::min(length, kLongest)] |= bit;
        }
    }

    // A bit for each of this program's keys that a key that begins as head does may be one edit
    // from, as far as its first two letters tell.
    std::uint32_t byLetters(std::string_view head) const {
        return head.size() < 2 ? all_ : byLetter_[letter(head[0])] | byLetter_[letter(head[1])];
    }
    // Of those, the keys that a key of length bytes may be one edit from.
    std::uint32_t byLength(std::uint32_t letters, std::size_t length) const {
        return always_ | (length <= kLongest ? letters & byLength_[length] : letters);
    }

    // The first of this program's keys among the candidates that key is one edit from; empty when
    // none.
    std::string slipOf(std::string_view key, std::uint32_t candidates) const {
        if (!masked_) {
            for (const std::string& known : keys_)
                if (withinOneEdit(key, known)) return known;
            return {};
        }
        for (std::uint32_t left = candidates; left != 0; left &= left - 1) {  // in the keys' order
            const std::string& known = keys_[static_cast<std::size_t>(std::countr_zero(left))];
            if (withinOneEdit(key, known)) return known;
        }
        return {};
    }

private:
    static constexpr std::size_t kLongest = 63;  // lengths past it share the last mask

    static unsigned char letter(char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); }

    std::vector<std::string> keys_;
    bool masked_ = false;       // the masks below are set: at most 32 keys, a bit each
    std::uint32_t all_ = 0;
    std::uint32_t always_ = 0;  // keys too short to be ruled out by their letters; all beyond 32
    std::array<std::uint32_t, 256> byLetter_{};
    std::array<std::uint32_t, kLongest + 1> byLength_{};
};

// The end of the keys that begin with the same two single-byte characters as the key at first,
// which stand together in a list in key order; first + 1 for any other key or list.
std::size_t endOfKeysAlike(const ConfigStore& store, std::size_t first) {
    const std::span<const ConfigEntry> entries = store.entries();
    const ConfigEntry& head = entries[first];
    if (!store.inKeyOrder() || head.keyLength() < 2 || isLeadByte(static_cast<unsigned char>(head.key()[0])) ||
        isLeadByte(static_cast<unsigned char>(head.key()[1])))
        return first + 1;
    const auto alike = [a = head.key()[0], b = head.key()[1]](const ConfigEntry& entry) {
        return entry.keyLength() >= 2 && entry.key()[0] == a && entry.key()[1] == b;
    };
    return static_cast<std::size_t>(
        std::partition_point(entries.begin() + static_cast<std::ptrdiff_t>(first) + 1, entries.end(), alike) -
        entries.begin());
}

void judgeKeys(ConfigStore& store, const HostProfile& profile, std::vector<std::string>& reasons) {
    const KnownKeys known(profile);
    std::string_view previous;
    std::vector<std::string> slipped;  // a store out of key order may hold a key in two places
    const std::span<const ConfigEntry> entries = store.entries();
    for (std::size_t i = 0; i < entries.size();) {
        // Keys that begin alike may be slips for the same keys as far as their letters tell, so
        // most of them are ruled out by their length alone, which their entry gives unread.
        const std::uint32_t letters = known.byLetters({entries[i].key(), entries[i].keyLength()});
        for (const std::size_t end = endOfKeysAlike(store, i); i < end; ++i) {
            const ConfigEntry& entry = entries[i];
            const std::uint32_t candidates = known.byLength(letters, entry.keyLength());
            if (candidates == 0 || hasKey(entry, previous)) continue;  // an empty key is never a slip either
            const std::string_view key(entry.key(), entry.keyLength());
            previous = key;
            const std::string slip = known.slipOf(key, candidates);
            if (slip.empty() || anyProgramReads(key) || std::find(slipped.begin(), slipped.end(), key) != slipped.end())
                continue;
            slipped.emplace_back(key);
            const std::string text(key);
            if (keyDistance(key, slip) == 0)
                reasons.push_back(std::string("the key ") + text + ", which no program reads, differs from " + slip +
                                  " only in letter case");
            else
                reasons.push_back(std::string("the key ") + text +
                                  ", which no program reads, looks like a misspelling of " + slip);
        }
    }
}

bool digitsAlone(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

void judgeIdWidth(ConfigStore& store, const HostProfile& profile, std::vector<std::string>& reasons) {
    if (!readsKey(profile, "IDLEN")) return;
    const char* width = store.findFirst("IDLEN", nullptr);
    if (width == nullptr)
        reasons.emplace_back("IDLEN is not set");
    else if (!digitsAlone(width))
        reasons.push_back(settingAsWritten("IDLEN", width) + " is not digits alone");
}

void judgeCancelPatterns(ConfigStore& store, std::vector<std::string>& reasons) {
    std::string first;
    long more = 0;
    forEachValueOf(store, "CID", [&](const char* pattern) {
        const char* blank = marksOf(pattern).blank;
        if (blank == nullptr) return;
        if (!first.empty()) {
            ++more;
            return;
        }
        first = settingAsWritten("CID", pattern) + (*blank == ' ' ? " holds a blank" : " holds a tab") +
                ", which no sender ID does";
    });
    if (first.empty()) return;
    if (more > 0) first += std::string(" (and ") + std::to_string(more) + " more CID value" + (more == 1 ? "" : "s") + ")";
    reasons.push_back(first);
}

}  // namespace

std::string ConfigDoubt::why() const {
    std::string text;
    for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
    return text;
}

ConfigDoubt judgeConfiguration(ConfigStore& store, const HostProfile& profile) {
    ConfigDoubt doubt;
    judgeKeys(store, profile, doubt.reasons);
    judgeIdWidth(store, profile, doubt.reasons);
    judgeCancelPatterns(store, doubt.reasons);
    return doubt;
}

}  // namespace tr
