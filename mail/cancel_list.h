// The cancel test: a sender ID with a "/" is cancelled, and so is one that a CID pattern matches.
// The CID values are taken from the store once per run and filed under literal text that every
// ID they match must hold: the text a value begins with, or, for a value that begins with stars,
// the first literal text after them, which a matching ID holds somewhere. For an ID only the
// values filed under its beginning or under a piece of it are tried, so the test costs about the
// same whether the list holds ten entries or a hundred thousand. The answer is always the first
// matching value in store order.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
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
    // How a value filed under a text is tried for an ID looked up under that text.
    enum class Test : std::uint8_t {
        Pattern,    // the matcher decides
        Beginning,  // a literal and a final star: the ID begins with the literal, so it matches
        Whole,      // no wildcard at all: it matches the ID that is the literal and no more
    };
    struct Entry {
        const char* value;    // the store's text, which is the answer
        const char* pattern;  // the value with its star runs collapsed, which is matched
        // In store order. 32 bits, as the store's line numbers: a list of 2^32 values would not
        // fit in memory, and the entry takes 24 bytes instead of 32.
        std::uint32_t place;
        Test test;
    };
    // Texts with the values filed under each, in a few flat arrays built in two passes: a run
    // of a long list then costs a handful of allocations instead of a few per value.
    struct Files {
        std::vector<std::string_view> texts;  // each filed text once
        // The entries of texts[i] are entries[starts[i], starts[i + 1]), in store order.
        std::vector<std::uint32_t> starts;
        std::vector<Entry> entries;
        // An open-addressing table of the texts, at most half full. A slot holds a text's index + 1
        // (0 when empty) and more bits of its hash, which rule out most other texts unread.
        struct Slot {
            std::uint32_t tag = 0;
            std::uint32_t text = 0;
        };
        std::vector<Slot> slots;
        // The lengths the texts have, each once, shortest first: only these are looked up.
        std::vector<std::size_t> lengths;

        // Files the entries, in store order, each under its text in filedUnder, and sets each
        // text's bit in filter.
        void build(const std::vector<Entry>& filed, const std::vector<std::string_view>& filedUnder,
                   std::vector<std::uint64_t>& filter);
        std::span<const Entry> find(std::string_view text, std::size_t hash) const;
    };
    // The literal text before a value's first wildcard character -> the values, in store order.
    Files byPrefix_;
    // For values that begin with stars: the first literal text after them -> the values.
    Files byInnerText_;
    // One bit per hash of a filed text. Most IDs begin with no filed text and hold none, and
    // this small table, which stays in the cache, says so without a look into the larger ones.
    std::vector<std::uint64_t> filter_;
    // Collapsed patterns that differ from their values.
    std::deque<std::string> collapsed_;

    bool mayBeFiled(std::size_t hash) const;
    // Tries the entries filed under key, in store order, before the first match found so far.
    void tryFiled(const Files& files, std::string_view key, std::size_t hash, std::string_view senderId,
                  const Entry*& first) const;
};

}  // namespace tr
