// ConfigStore: a program's configuration as one ordered list of key/value entries, loaded from a
// file of key=value lines. Lookups take a wildcard name and walk the list in order, so repeated
// keys are walked with findFirst and findNext through the store's single lookup state. The list
// is kept in Shift-JIS key order (equal keys in insertion order) unless KeepInsertionOrder is
// given. Nothing throws: a file that cannot be opened shows only in errorFlags(), and a missing
// key gives the caller's default. Editing a store is config_edit.h, writing it back config_save.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "text/wildcard.h"

namespace tr {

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

// One key/value pair: the key, its terminator, the value and its terminator, one after another
// in a block of the entry's own, or in the block a store keeps for the entries it loaded. A
// record is moved into a store whole (insert, append, put); the record left behind is empty.
class ConfigEntry {
public:
    ConfigEntry(const char* key, const char* value);
    ConfigEntry(ConfigEntry&&) noexcept = default;
    ConfigEntry& operator=(ConfigEntry&&) noexcept = default;
    const char* key() const { return key_; }
    const char* value() const { return value_; }
    std::size_t keyLength() const { return static_cast<std::size_t>(value_ - key_) - 1; }
    void replaceValue(const char* value);  // the entry has a block of its own afterwards

private:
    friend class ConfigStore;
    struct Borrowed {};
    ConfigEntry(const char* key, const char* value, Borrowed) : key_(key), value_(value) {}

    std::unique_ptr<char[]> block_;  // none when the texts lie in the store's block
    const char* key_;
    const char* value_;
};

class ConfigCursor;

class ConfigStore {
public:
    ConfigStore(const char* path, unsigned flags, char temporaryKeyPrefix);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;
    ~ConfigStore();  // saves first with SaveOnDestroy (config_save.h)

    unsigned errorFlags() const { return errorFlags_; }
    unsigned flags() const { return flags_; }
    char temporaryKeyPrefix() const { return temporaryKeyPrefix_; }
    const std::string& path() const { return path_; }

    const char* findFirst(const char* name, const char* defaultValue);
    const char* findNext(const char* defaultValue);
    // The key of the entry the last successful lookup found, while the store holds that entry
    // (null before the first and once it is removed). It is no part of a saved cursor: restoring
    // one leaves it as it is.
    const char* foundKey() const;
    // The found text converted as atol does, saturated to 32 bits; 0 when nothing is found.
    std::int32_t findLong(const char* name, const char* defaultText);

    // Adds the file's entries to those present, as inserting them in file order would; 0, or -1
    // when the file cannot be opened or read (then nothing is added).
    int load(const char* path = nullptr);

    // At the record's place: behind every entry whose key sorts at or before its own, or at
    // the end with KeepInsertionOrder. A lookup position at that place designates the new entry
    // afterwards, so a pending findNext examines it next.
    ConfigStore& insert(ConfigEntry record);
    // Behind the last entry, whatever the flags and the keys.
    void append(ConfigEntry record);
    // Always a new entry, as insert; setString (config_edit.h) replaces.
    ConfigStore& addEntry(const char* key, const char* value) { return insert(ConfigEntry(key, value)); }
    void clear();

    std::size_t count() const { return entries_.size(); }
    // Every entry in list order; valid until the list next changes.
    std::span<const ConfigEntry> entries() const { return entries_; }
    // A part of entries() that holds every entry whose key is key: in a list in key order, the
    // entries whose keys sort as equal to it, found by halving; the whole list otherwise. Keys
    // that sort as equal but differ in their bytes stand in it too, so each key is still compared.
    std::span<const ConfigEntry> keyRange(const char* key) const;
    // Whether the list is in key order, so that entries whose keys begin alike stand together.
    bool inKeyOrder() const { return inKeyOrder_ && !(flags_ & KeepInsertionOrder); }

private:
    friend class ConfigEditor;  // editing works on the list and the lookup state
    friend class ConfigCursor;
    friend int saveStore(ConfigStore& store);

    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    // A lookup state: positions are indices into the list, and the list's size is its end.
    struct LookupState {
        std::size_t resume = 0;  // where findNext goes on
        // The name of the last findFirst, compiled once for the walk; none before the first.
        std::optional<WildcardPattern> pattern;
        std::string name;      // its text
        bool literal = false;  // it holds no wildcard or escape byte: it matches its equal only
    };

    const char* walkFrom(std::size_t start, const char* defaultValue);
    const char* found(std::size_t place);
    std::size_t placeFor(const char* key) const;
    std::size_t insertAt(std::size_t place, ConfigEntry&& record);
    // Adds the records as inserting them one by one in their order would, in one pass over the
    // list instead of a walk for each (loads, copies from another store).
    void insertAll(std::vector<ConfigEntry> records);
    // Removes the first limit entries, in list order, whose key matches name; how many went.
    std::size_t removeMatches(const char* name, std::size_t limit);
    void forget(const ConfigCursor& cursor);
    template <class Move>
    void moveLookupStates(Move move);

    std::vector<ConfigEntry> entries_;
    // The texts of the entries each load read, kept until the list is cleared: one block for a
    // whole file instead of one for each line (with a block for each of 100,000 CID lines, the
    // run on a 20 MB capture was 3% slower, side by side). An entry removed leaves its bytes here.
    std::vector<std::vector<char>> loadedTexts_;
    // Whether the list is in key order, which only append can break: a sorted insertion then
    // walks from the head for its place, as the list is no longer one that can be halved.
    bool inKeyOrder_ = true;
    LookupState lookup_;
    std::size_t found_ = kNoEntry;  // the entry the last successful lookup found; it moves with it
    // Cursors saved and not restored, whose positions move with the list as the store's own do.
    std::vector<ConfigCursor*> saved_;
    unsigned errorFlags_ = 0;
    unsigned flags_;
    std::string path_;
    char temporaryKeyPrefix_;
    long lastIndex_ = 0;  // of keyAt (config_edit.h)
};

// A saved copy of a store's lookup state (ConfigEditor::saveCursor), for operations that must not
// end a caller's walk. Until it is restored, the store moves the saved positions with its list as
// it moves its own, so the walk put back goes on at the same list position.
class ConfigCursor {
public:
    ConfigCursor() = default;
    ConfigCursor(const ConfigCursor&) = delete;
    ConfigCursor& operator=(const ConfigCursor&) = delete;
    ~ConfigCursor();

private:
    friend class ConfigStore;
    friend class ConfigEditor;
    ConfigStore* store_ = nullptr;  // the store that moves state_, while saved and not restored
    ConfigStore::LookupState state_;
};

}  // namespace tr
