// The cancel test: a sender ID with a "/" is cancelled, and so is one that a CID pattern matches.
// The CID values are taken from the store once per run and filed under the literal text they
// begin with, so that for an ID only the values whose beginning it shares are tried: the test
// costs about the same whether the list holds ten entries or ten thousand. The answer is always
// the first matching value in store order.
#pragma once

#include <cstdint>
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
    using Entry = std::pair<std::size_t, const char*>;  // place in store order, value
    // The literal text before a value's first wildcard character -> the values, in store order.
    std::unordered_map<std::string_view, std::vector<Entry>> byPrefix_;
    // The lengths those texts have, each once, shortest first: only these are looked up.
    std::vector<std::size_t> prefixLengths_;
    // One bit per hash of a filed text. Most IDs begin with no filed text, and this small table,
    // which stays in the cache, says so without a walk through the map's scattered nodes.
    std::vector<std::uint64_t> filter_;

    bool mayBeFiled(std::size_t hash) const;
};

}  // namespace tr
