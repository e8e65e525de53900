// Why the judgement works as it does:
// - Only a key no program reads can be a slip: one that another host's program reads may be
//   there for that program, since one configuration can serve several.
// - A slip is what a hand makes: letter case, or one edit (a letter changed, added or dropped,
//   two neighbours swapped) from a key this program reads. A key further off (COLOUR) is
//   something else, and costs nothing the run would notice.
// - The store is walked once, in its key order, so each distinct key is judged once: a cancel
//   list of any length costs a comparison with the key before for each of its lines.
#include "operator/config_doubts.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "operator/config_keys.h"

namespace tr {

namespace {

// The key of this program's that key may be a slip for; empty when none.
std::string slipOf(std::string_view key, const std::vector<std::string>& known) {
    for (const std::string& candidate : known)
        if (withinOneEdit(key, candidate)) return candidate;
    return {};
}

void judgeKeys(ConfigStore& store, const HostProfile& profile, std::vector<std::string>& reasons) {
    const std::vector<std::string> known = programsKeys(profile);
    std::string_view previous;
    std::vector<std::string> slipped;  // a store out of key order may hold a key in two places
    for (const ConfigEntry& entry : store.entries()) {
        const std::string_view key(entry.key(), entry.keyLength());
        if (key == previous) continue;  // an empty key is never a slip either
        previous = key;
        if (anyProgramReads(key)) continue;
        const std::string slip = slipOf(key, known);
        if (slip.empty() || std::find(slipped.begin(), slipped.end(), key) != slipped.end()) continue;
        slipped.emplace_back(key);
        const std::string text(key);
        if (keyDistance(key, slip) == 0)
            reasons.push_back(std::string("the key ") + text + ", which no program reads, differs from " + slip +
                              " only in letter case");
        else
            reasons.push_back(std::string("the key ") + text + ", which no program reads, looks like a misspelling of " +
                              slip);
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
    // The entries as they stand, not a lookup: a cancel list of 100,000 patterns is walked at a
    // compare of its key each.
    for (const ConfigEntry& entry : store.entries()) {
        if (std::string_view(entry.key(), entry.keyLength()) != "CID") continue;
        const char* pattern = entry.value();
        const char* blank = std::strpbrk(pattern, " \t");
        if (blank == nullptr) continue;
        if (!first.empty()) {
            ++more;
            continue;
        }
        first = settingAsWritten("CID", pattern) + (*blank == ' ' ? " holds a blank" : " holds a tab") +
                ", which no sender ID does";
    }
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
