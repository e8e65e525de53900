// Editing a loaded store: setting entries by name, removing and keeping matches, a random pick,
// copying and moving between stores, listing. Names are wildcard patterns, matched against the
// keys as lookups match them. Every operation that looks something up on the caller's behalf
// leaves the store's lookup state as it found it, so a walk the caller has going goes on where it
// stood; foundKey, which is no part of that state, names what such a lookup found last. Nothing
// here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config_store.h"

namespace tr {

// Edits the store it is given; holds no state of its own.
class ConfigEditor {
public:
    explicit ConfigEditor(ConfigStore& store) : store_(store) {}

    void saveCursor(ConfigCursor& cursor) const;
    void restoreCursor(ConfigCursor& cursor);

    // The first matching entry gets the value (1), or a new entry is inserted (0).
    int setString(const char* name, const char* value);
    int setInt(const char* name, std::int16_t value);
    int setUnsigned(const char* name, std::uint16_t value);
    int setLong(const char* name, std::int32_t value);
    int setUnsignedLong(const char* name, std::uint32_t value);
    // The setters' rule for a ready-made record: the first entry that matches its key gets its
    // value, or the record is inserted.
    ConfigStore& put(ConfigEntry record);
    // The found value (or defaultText, "(null)" when null) followed by suffix.
    std::string formatValue(const char* name, const char* suffix, const char* defaultText);

    // Removals move a lookup position that designated a removed entry to the entry after it.
    int removeMatch(const char* name);  // 1 when an entry was removed
    std::size_t removeAllMatches(const char* name);  // how many went
    void removeFirstEntry();
    std::size_t keepAtMost(const char* name, std::size_t n);  // the earliest matches go first
    std::size_t countMatches(const char* name);
    // The key at a 0-based index, null past the end; a negative index repeats the last one.
    const char* keyAt(long index);
    const char* pickRandom(const char* name);     // uses std::rand; the walk stays at the pick
    const char* keepRandomOne(const char* name);  // null when nothing matches
    int copyMatches(ConfigStore& source, const char* name);
    int moveMatches(ConfigStore& source, const char* name);
    // Numbered lines "NN [key]=[value]", or "NN [key]" for an empty value.
    void printList(std::FILE* out = stdout) const;

private:
    // The setters' rule: the first entry that matches name gets value (1), or record (or, when
    // null, an entry of name and value) is inserted (0).
    int set(const char* name, const char* value, ConfigEntry* record);

    ConfigStore& store_;
};

}  // namespace tr
