/*
 * Looks up three required pattern texts in a fixed order, stops at the first one missing, and
 * otherwise hands them out as bare pointers into a single shared array of strings. On failure the
 * caller's patterns stay untouched.
 */
#include "hosts/mail_patterns.h"

#include "text/wildcard.h"

namespace tr {

namespace {

// The value of a pattern key the format cannot do without, or null with the message in error.
const char* requireSetting(ConfigStore& store, const char* key, std::string& error) {
    const char* value = store.findFirst(key, nullptr);
    if (value == nullptr) error = std::string("Not found ") + key + " in .CFG File!\n";
    return value;
}

}  // namespace

bool loadMailPatterns(ConfigStore& store, MailPatterns& patterns, std::string& error) {
    const char* header = requireSetting(store, "FHEAD", error);
    if (header == nullptr) return false;
    const char* mark = requireSetting(store, "MAILHEAD", error);
    if (mark == nullptr) return false;
    const char* end = requireSetting(store, "MAILEND", error);
    if (end == nullptr) return false;
    auto texts = std::make_shared<std::array<std::string, 3>>(
        std::array<std::string, 3>{collapseStarRuns(header), collapseStarRuns(mark), collapseStarRuns(end)});
    // Taken only once the array is in its final place: moving the shared pointer below does not
    // move the strings, so these stay valid while a copy of texts lives.
    patterns.header = (*texts)[0].c_str();
    patterns.mark = (*texts)[1].c_str();
    patterns.end = (*texts)[2].c_str();
    patterns.texts = std::move(texts);
    return true;
}

}  // namespace tr
