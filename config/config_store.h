// ConfigStore: a program's configuration as one ordered list of key/value entries, loaded from a
// file of key=value lines. Lookups take a wildcard name and walk the list in order, so repeated
// keys are walked with findFirst and findNext through the store's single lookup state. The list
// is kept in Shift-JIS key order (equal keys in insertion order) unless KeepInsertionOrder is
// given. Nothing throws: a file that cannot be opened shows only in errorFlags(), and a missing
// key gives the caller's default.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tr {

class TextStream;

enum StoreFlag : unsigned {
    SaveOnDestroy = 1,
    LoadOnCreate = 2,
    KeepInsertionOrder = 4,
    PurgeTemporaryKeys = 8,
};

enum StoreError : unsigned {
    OpenFailed = 1,
    WriteFailed = 2,
};

// Negative, zero or positive as a sorts before, with or after b in Shift-JIS key order.
int compareKeys(const char* a, const char* b);

// One key/value pair; key and value share one block. A record is moved into a store whole.
class ConfigEntry {
public:
    ConfigEntry(const char* key, const char* value);
    const char* key() const { return block_.get(); }
    const char* value() const { return value_; }
    void replaceValue(const char* value);
    // Writes "[key]=[value]", or "[key]" for an empty value, without a newline.
    void print(std::FILE* out = stdout) const;

private:
    friend class ConfigStore;
    ConfigEntry() = default;

    ConfigEntry* next_ = nullptr;
    std::unique_ptr<char[]> block_;
    const char* value_ = nullptr;
};

// A saved copy of a store's lookup state, for operations that must not end a caller's walk.
class ConfigCursor {
private:
    friend class ConfigStore;
    ConfigEntry* found_ = nullptr;
    ConfigEntry* resume_ = nullptr;
    std::unique_ptr<std::string> pattern_;
};

class ConfigStore {
public:
    ConfigStore(const char* path, unsigned flags, char temporaryKeyPrefix);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;
    ~ConfigStore();

    unsigned errorFlags() const { return errorFlags_; }

    const char* findFirst(const char* name, const char* defaultValue);
    const char* findNext(const char* defaultValue);
    const char* foundKey() const { return foundKey_; }
    // The found text converted as atol does, saturated to 32 bits; 0 when nothing is found.
    std::int32_t findLong(const char* name, const char* defaultText);

    // Adds the file's entries to those present; 0, or -1 when it cannot be opened.
    int load(const char* path = nullptr);

    ConfigStore& insert(ConfigEntry record);
    void append(ConfigEntry record);  // after the last entry, whatever the flags; count unchanged
    void clear();

    std::size_t count() const { return count_; }
    const std::string& path() const { return path_; }

    // ---- Editing. Names are wildcard patterns, matched against the keys as lookups do.
    void saveCursor(ConfigCursor& cursor) const;
    void restoreCursor(ConfigCursor& cursor);

    // The first matching entry gets the value (1), or a new entry is inserted (0).
    int setString(const char* name, const char* value);
    int setInt(const char* name, std::int16_t value);
    int setUnsigned(const char* name, std::uint16_t value);
    int setLong(const char* name, std::int32_t value);
    int setUnsignedLong(const char* name, std::uint32_t value);
    ConfigStore& put(ConfigEntry record);
    ConfigStore& addEntry(const char* key, const char* value);  // always a new entry
    // The found value (or defaultText, "(null)" when null) followed by suffix.
    std::string formatValue(const char* name, const char* suffix, const char* defaultText);

    int removeMatch(const char* name);  // 1 when an entry was removed
    void removeAllMatches(const char* name);
    void removeFirstEntry();
    std::size_t keepAtMost(const char* name, std::size_t n);  // the earliest matches go first
    std::size_t countMatches(const char* name);
    // The key at a 0-based index, null past the end; a negative index repeats the last one.
    const char* keyAt(long index);
    const char* pickRandom(const char* name);     // uses std::rand; the walk stays at the pick
    const char* keepRandomOne(const char* name);  // null when nothing matches
    int copyMatches(ConfigStore& source, const char* name);
    int moveMatches(ConfigStore& source, const char* name);
    void printList(std::FILE* out = stdout) const;

    // ---- Saving: 0, or -1 with OpenFailed or WriteFailed added; a failed save leaves the old
    // file as it was.
    int save();
    std::size_t purgeTemporaryKeys();

private:
    struct InsertionIndex;

    static ConfigEntry* newEndMarker();
    ConfigEntry* insertEntry(ConfigEntry&& record);
    ConfigEntry* insertByWalk(ConfigEntry&& record);
    ConfigEntry* insertByIndex(ConfigEntry&& record);
    void appendNode(ConfigEntry&& record);
    void placeInKeyOrder(const std::string& loaded, const std::vector<std::size_t>& keyStarts);
    bool indexIsCurrent() const;
    void buildIndex();
    void insertBefore(ConfigEntry* entry, ConfigEntry&& record);
    const char* walkFrom(ConfigEntry* start, const char* defaultValue);
    int setText(const char* name, const char* text);
    void unlink(ConfigEntry* previous, ConfigEntry* entry);
    bool writeEntries(TextStream& out) const;

    ConfigEntry* head_;
    ConfigEntry* endMarker_;
    unsigned errorFlags_ = 0;
    unsigned flags_;
    std::string path_;
    ConfigEntry* found_ = nullptr;
    ConfigEntry* resume_ = nullptr;
    std::unique_ptr<std::string> pattern_;  // null until the first findFirst
    char temporaryKeyPrefix_;
    std::size_t count_ = 0;
    long lastIndex_ = 0;
    const char* foundKey_ = nullptr;
    // The node of the last inserted entry: every entry before it sorts at or before it, so a
    // key that sorts at or after it can be placed by a walk from there instead of from head.
    ConfigEntry* insertHint_ = nullptr;
    // Each key's last node, in key order, so that loading finds an insertion point in log n
    // steps; null, or out of date once insertHint_ moved without it (an entry was removed).
    std::unique_ptr<InsertionIndex> index_;
};

}  // namespace tr
