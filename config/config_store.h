// ConfigStore: a program's configuration as one ordered list of key/value entries, loaded from a
// file of key=value lines. Lookups take a wildcard name and walk the list in order, so repeated
// keys are walked with findFirst and findNext through the store's single lookup state. The list
// is kept in Shift-JIS key order (equal keys in insertion order) unless KeepInsertionOrder is
// given. Nothing throws: a file that cannot be opened shows only in errorFlags(), and a missing
// key gives the caller's default. Editing a store is config_edit.h, writing it back config_save.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

class ConfigStore;
class TextStream;
class LoadedLines;  // the lines of one load, kept to be placed at once (config_store.cpp)

// One key/value pair; key and value share one block, or lie in the text a store loaded them from.
// A record is moved into a store whole, by takeTexts; it is never copied.
class ConfigEntry {
public:
    ConfigEntry(const char* key, const char* value);
    ConfigEntry(const ConfigEntry&) = delete;
    ConfigEntry& operator=(const ConfigEntry&) = delete;
    ~ConfigEntry() { releaseBlock(); }
    const char* key() const { return key_; }
    const char* value() const { return value_; }
    void replaceValue(const char* value);

private:
    friend class ConfigStore;
    friend class ConfigEditor;
    friend int saveStore(ConfigStore& store);  // walks the list
    ConfigEntry() = default;
    // Texts that the store keeps alive as long as the entry: no block of its own. The caller
    // gives the key's first byte, which it holds already.
    struct Borrowed {};
    ConfigEntry(const char* key, const char* value, char lead, Borrowed) : key_(key), value_(value), lead_(lead) {}
    void takeTexts(ConfigEntry& from);
    void releaseBlock();

    ConfigEntry* next_ = nullptr;
    // With a block of the entry's own, the key stands at its start and the value after the
    // key's terminator, so the key's pointer is the block's: a node is a word smaller than one
    // that held the block apart, and a long list touches that much less memory.
    const char* key_ = "";
    const char* value_ = "";
    // The key's first byte, held in the node: a walk passes most keys by without reading them,
    // wherever in memory they lie.
    char lead_ = '\0';
    bool ownsBlock_ = false;  // false for borrowed texts
    // While the store is as loaded at once: on the first node of a run of byte-equal keys, the
    // node after the run, so that a walk passes a long run (a cancel list) in one step.
    ConfigEntry* nextKey_ = nullptr;
};

class ConfigStore {
public:
    // A lookup's name, with what a walk asks of it at every entry worked out once: the store
    // holds one, and a saved cursor (config_edit.h) a copy.
    struct Pattern {
        explicit Pattern(const char* name);
        std::string text;
        bool literalLead;  // its first byte is no wildcard or escape: a match begins with it
        bool plain;        // no wildcard or escape at all: it matches its equal only
    };

    ConfigStore(const char* path, unsigned flags, char temporaryKeyPrefix);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;
    ~ConfigStore();  // saves first with SaveOnDestroy (config_save.h)

    unsigned errorFlags() const { return errorFlags_; }

    const char* findFirst(const char* name, const char* defaultValue);
    const char* findNext(const char* defaultValue);
    const char* foundKey() const { return foundKey_; }
    // The found text converted as atol does, saturated to 32 bits; 0 when nothing is found.
    std::int32_t findLong(const char* name, const char* defaultText);

    // Adds the file's entries to those present; 0, or -1 when it cannot be opened.
    int load(const char* path = nullptr);

    // Always a new entry, at its place in key order; setString (config_edit.h) replaces.
    ConfigStore& addEntry(const char* key, const char* value) { return insert(ConfigEntry(key, value)); }
    void clear();

    std::size_t count() const { return count_; }
    const std::string& path() const { return path_; }

private:
    // Editing (config_edit.h) and saving (config_save.h) work on the list and the lookup state.
    friend class ConfigEditor;
    friend int saveStore(ConfigStore& store);
    friend std::size_t purgeTemporaryKeys(ConfigStore& store);
    struct InsertionIndex;
    // Nodes come from chunks the store owns and go back to it; a freed node is used again.
    ConfigEntry* newNode();
    void releaseNode(ConfigEntry* node);
    ConfigStore& insert(ConfigEntry record);
    void append(ConfigEntry record);  // after the last entry, whatever the flags; count unchanged
    ConfigEntry* insertEntry(ConfigEntry&& record);
    ConfigEntry* insertByWalk(ConfigEntry&& record);
    ConfigEntry* insertByIndex(ConfigEntry&& record);
    void appendNode(ConfigEntry&& record);
    char* readLineIntoBlocks(TextStream& stream, std::size_t& length);
    void moveToLargerBlock(std::size_t have, std::size_t more);
    void keepInBlocks(std::size_t bytes);
    ConfigEntry* passedOver(ConfigEntry* entry) const;
    void placeInKeyOrder(const LoadedLines& lines);
    bool indexIsCurrent() const;
    void buildIndex();
    void insertBefore(ConfigEntry* entry, ConfigEntry&& record);
    const char* walkFrom(ConfigEntry* start, const char* defaultValue);
    void unlink(ConfigEntry* previous, ConfigEntry* entry);

    std::vector<std::unique_ptr<ConfigEntry[]>> nodeChunks_;
    std::size_t nodeChunkSize_ = 0;     // nodes the last chunk holds
    std::size_t nodesLeftInChunk_ = 0;  // of the last chunk, at its end
    ConfigEntry* freeNodes_ = nullptr;  // linked through next_
    // The lines loaded at once, cut into keys and values, which their entries borrow.
    std::vector<std::unique_ptr<char[]>> textBlocks_;
    char* textEnd_ = nullptr;   // in the last block
    std::size_t textRoom_ = 0;  // bytes left there
    ConfigEntry* head_;
    ConfigEntry* endMarker_;
    unsigned errorFlags_ = 0;
    unsigned flags_;
    std::string path_;
    ConfigEntry* found_ = nullptr;
    ConfigEntry* resume_ = nullptr;
    std::optional<Pattern> pattern_;  // none until the first findFirst
    char temporaryKeyPrefix_;
    std::size_t count_ = 0;
    long lastIndex_ = 0;
    const char* foundKey_ = nullptr;
    // The node of the last inserted entry: every entry before it sorts at or before it, so a
    // key that sorts at or after it can be placed by a walk from there instead of from head.
    ConfigEntry* insertHint_ = nullptr;
    // The nodes' nextKey_ hold: nothing has changed the list since it was placed at once.
    bool runsKnown_ = false;
    // Each key's last node, in key order, so that loading finds an insertion point in log n
    // steps; null, or out of date once insertHint_ moved without it (an entry was removed).
    std::unique_ptr<InsertionIndex> index_;
};

}  // namespace tr
