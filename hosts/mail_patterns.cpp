#include "hosts/mail_patterns.h"

#include "driver/host_profile.h"

namespace tr {

bool loadMailPatterns(ConfigStore& store, MailPatterns& patterns, std::string& error) {
    return (patterns.header = requireSetting(store, "FHEAD", error)) != nullptr &&
           (patterns.mark = requireSetting(store, "MAILHEAD", error)) != nullptr &&
           (patterns.end = requireSetting(store, "MAILEND", error)) != nullptr;
}

}  // namespace tr
