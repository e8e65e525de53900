#include "config/config_store.h"

#include <charconv>
#include <climits>
#include <cstring>
#include <system_error>

#include "config/config_save.h"
#include "config/field_splitter.h"
#include "text/sjis.h"
#include "text/string_helpers.h"
#include "text/text_file.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// The next character's value: a double-byte character as lead * 256 + trail, 0 at the end (a
// lead byte before the terminator counts as the terminator).
unsigned nextKeyChar(const unsigned char*& p) {
    if (*p == 0) return 0;
    if (isLeadByte(*p)) {
        if (p[1] == 0) return 0;
        unsigned value = (static_cast<unsigned>(p[0]) << 8) | p[1];
        p += 2;
        return value;
    }
    return *p++;
}

// As atol reads a number: blanks first, a sign, the digits up to the first other byte; 0 when
// there are none. Beyond 32 bits the value saturates.
std::int32_t parseLong(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+') {
        if (p[1] == '-') return 0;  // one sign only
        ++p;
    }
    std::int32_t value = 0;
    if (std::from_chars(p, p + std::strlen(p), value).ec == std::errc::result_out_of_range)
        return *p == '-' ? INT32_MIN : INT32_MAX;
    return value;  // left at 0 when no digit follows
}

}  // namespace

int compareKeys(const char* a, const char* b) {
    auto* pa = reinterpret_cast<const unsigned char*>(a);
    auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;;) {
        unsigned ca = nextKeyChar(pa);
        unsigned cb = nextKeyChar(pb);
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

ConfigEntry::ConfigEntry(const char* key, const char* value) {
    std::size_t keyLength = byteLength(key);
    std::size_t valueLength = byteLength(value);
    block_ = std::make_unique<char[]>(keyLength + valueLength + 2);
    std::memcpy(block_.get(), key, keyLength + 1);
    std::memcpy(block_.get() + keyLength + 1, value, valueLength + 1);
    value_ = block_.get() + keyLength + 1;
}

void ConfigEntry::replaceValue(const char* value) {
    ConfigEntry fresh(key(), value);
    block_ = std::move(fresh.block_);
    value_ = fresh.value_;
}

ConfigEntry* ConfigStore::newEndMarker() { return new ConfigEntry("", ""); }

ConfigStore::ConfigStore(const char* path, unsigned flags, char temporaryKeyPrefix)
    : head_(newEndMarker()), flags_(flags), path_(path != nullptr ? path : ""),
      temporaryKeyPrefix_(temporaryKeyPrefix) {
    endMarker_ = head_;
    resume_ = endMarker_;
    if (flags_ & LoadOnCreate) load();
}

ConfigStore::~ConfigStore() {
    pattern_.reset();
    if (flags_ & SaveOnDestroy) saveStore(*this);
    clear();
    delete endMarker_;
}

const char* ConfigStore::walkFrom(ConfigEntry* start, const char* defaultValue) {
    const char* pattern = pattern_->c_str();
    for (ConfigEntry* entry = start; entry != endMarker_; entry = entry->next_) {
        resume_ = entry->next_;
        if (wildcardMatch(entry->key(), pattern)) {
            found_ = entry;
            foundKey_ = entry->key();
            return entry->value();
        }
    }
    resume_ = endMarker_;
    return defaultValue;
}

const char* ConfigStore::findFirst(const char* name, const char* defaultValue) {
    pattern_.emplace(name != nullptr ? name : "");
    return walkFrom(head_, defaultValue);
}

const char* ConfigStore::findNext(const char* defaultValue) {
    if (!pattern_) return defaultValue;
    return walkFrom(resume_, defaultValue);
}

std::int32_t ConfigStore::findLong(const char* name, const char* defaultText) {
    const char* text = findFirst(name, defaultText);
    return text != nullptr ? parseLong(text) : 0;
}

int ConfigStore::load(const char* path) {
    TextFile file(path != nullptr ? path : path_.c_str(), "rt", -1);
    if (file.error()) {
        errorFlags_ |= OpenFailed;
        return -1;
    }
    std::string line;
    while (file.stream().getLine(line)) {
        // Only the first byte makes a comment; an empty line is skipped too.
        if (line[0] == '#' || line[0] == ';' || line[0] == '\n') continue;
        if (line.back() == '\n') line.pop_back();
        FieldSplitter splitter(line.c_str(), Quotes | RemoveBlanks);
        const char* key = splitter.nextField('=');
        const char* value = splitter.nextField('=');
        insert(ConfigEntry(key, value != nullptr ? value : ""));
    }
    // A read error would leave the configuration half loaded: report it like a missing file.
    if (file.stream().failed()) {
        errorFlags_ |= OpenFailed;
        return -1;
    }
    return 0;
}

// Puts record in entry's node and moves entry's contents to a new node right behind it, since
// the list has no back links. Positions held on entry's node now designate the new entry.
void ConfigStore::insertBefore(ConfigEntry* entry, ConfigEntry&& record) {
    auto* moved = new ConfigEntry();
    moved->next_ = entry->next_;
    moved->block_ = std::move(entry->block_);
    moved->value_ = entry->value_;
    entry->block_ = std::move(record.block_);
    entry->value_ = record.value_;
    entry->next_ = moved;
}

ConfigStore& ConfigStore::insert(ConfigEntry record) {
    insertEntry(std::move(record));
    return *this;
}

// Inserts at the record's place and gives the node that holds it.
ConfigEntry* ConfigStore::insertEntry(ConfigEntry&& record) {
    ++count_;
    ConfigEntry* place = endMarker_;
    if (!(flags_ & KeepInsertionOrder)) {
        ConfigEntry* start = head_;
        if (insertHint_ != nullptr && compareKeys(insertHint_->key(), record.key()) <= 0) start = insertHint_;
        for (ConfigEntry* entry = start; entry != endMarker_; entry = entry->next_) {
            if (compareKeys(entry->key(), record.key()) > 0) {
                insertBefore(entry, std::move(record));
                return insertHint_ = entry;
            }
        }
    }
    append(std::move(record));
    if (!(flags_ & KeepInsertionOrder)) insertHint_ = place;
    return place;
}

void ConfigStore::append(ConfigEntry record) {
    ConfigEntry* fresh = newEndMarker();
    endMarker_->block_ = std::move(record.block_);
    endMarker_->value_ = record.value_;
    endMarker_->next_ = fresh;
    endMarker_ = fresh;
}

void ConfigStore::clear() {
    for (ConfigEntry* entry = head_; entry != endMarker_;) {
        ConfigEntry* next = entry->next_;
        delete entry;
        entry = next;
    }
    head_ = endMarker_;
    count_ = 0;
    resume_ = endMarker_;
    insertHint_ = nullptr;
}

}  // namespace tr
