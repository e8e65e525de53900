#include "hosts/mail_patterns.h"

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
    return (patterns.header = requireSetting(store, "FHEAD", error)) != nullptr &&
           (patterns.mark = requireSetting(store, "MAILHEAD", error)) != nullptr &&
           (patterns.end = requireSetting(store, "MAILEND", error)) != nullptr;
}

}  // namespace tr
