// The cancel test: a sender ID with a "/" is cancelled, and so is one that a CID pattern matches.
// The CID values are taken from the store once per run; a plain ID among them is found by one
// hash lookup, and only the patterns with wildcards are tried in turn, so the test costs the
// same whether the list holds ten entries or ten thousand. The answer is always the first
// matching value in store order.
#pragma once

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/config_store.h"

namespace tr {

class CancelList {
public:
    explicit CancelList(ConfigStore& store);

    // The CID value that cancels senderId, "/" for an ID holding a "/", or null when kept.
    const char* cancelledBy(const char* senderId) const;

private:
    std::unordered_map<std::string_view, std::size_t> plainIds_;  // value -> first place
    std::vector<std::pair<std::size_t, const char*>> patterns_;   // place, value
    std::vector<const char*> values_;
};

}  // namespace tr
