// Editing a loaded store. Every operation that looks something up on the caller's behalf saves
// the lookup state first and puts it back after, so a walk the caller has going goes on where
// it stood; positions come back as list positions, so an entry inserted at the place the walk
// would examine next is examined next.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "config/config_store.h"
#include "text/wildcard.h"

namespace tr {

namespace {

std::unique_ptr<std::string> copyOf(const std::unique_ptr<std::string>& text) {
    return text ? std::make_unique<std::string>(*text) : nullptr;
}

}  // namespace

void ConfigEntry::print(std::FILE* out) const {
    if (*value_ != '\0')
        std::fprintf(out, "[%s]=[%s]", key(), value_);
    else
        std::fprintf(out, "[%s]", key());
}

void ConfigStore::saveCursor(ConfigCursor& cursor) const {
    cursor.found_ = found_;
    cursor.resume_ = resume_;
    cursor.pattern_ = copyOf(pattern_);
}

void ConfigStore::restoreCursor(ConfigCursor& cursor) {
    found_ = cursor.found_;
    resume_ = cursor.resume_;
    pattern_ = std::move(cursor.pattern_);  // a cursor is restored once
}

int ConfigStore::setText(const char* name, const char* text) {
    ConfigCursor cursor;
    saveCursor(cursor);
    int replaced = 0;
    if (findFirst(name, nullptr) != nullptr) {
        found_->replaceValue(text);
        foundKey_ = found_->key();
        replaced = 1;
    } else {
        insert(ConfigEntry(name, text));
    }
    restoreCursor(cursor);
    return replaced;
}

int ConfigStore::setString(const char* name, const char* value) { return setText(name, value); }

int ConfigStore::setInt(const char* name, std::int16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return setText(name, text);
}

int ConfigStore::setUnsigned(const char* name, std::uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return setText(name, text);
}

int ConfigStore::setLong(const char* name, std::int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    return setText(name, text);
}

int ConfigStore::setUnsignedLong(const char* name, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    return setText(name, text);
}

ConfigStore& ConfigStore::put(ConfigEntry record) {
    ConfigCursor cursor;
    saveCursor(cursor);
    if (findFirst(record.key(), nullptr) != nullptr) {
        found_->replaceValue(record.value());
        foundKey_ = found_->key();
    } else {
        insert(std::move(record));
    }
    restoreCursor(cursor);
    return *this;
}

ConfigStore& ConfigStore::addEntry(const char* key, const char* value) { return insert(ConfigEntry(key, value)); }

std::string ConfigStore::formatValue(const char* name, const char* suffix, const char* defaultText) {
    ConfigCursor cursor;
    saveCursor(cursor);
    const char* value = findFirst(name, defaultText);
    std::string text = std::string(value != nullptr ? value : "(null)") + suffix;
    restoreCursor(cursor);
    return text;
}

void ConfigStore::unlink(ConfigEntry* previous, ConfigEntry* entry) {
    ConfigEntry* next = entry->next_;
    if (previous == nullptr)
        head_ = next;
    else
        previous->next_ = next;
    if (resume_ == entry) resume_ = next;
    if (found_ == entry) found_ = nullptr;
    if (foundKey_ == entry->key()) foundKey_ = nullptr;
    insertHint_ = nullptr;
    delete entry;
    --count_;
}

int ConfigStore::removeMatch(const char* name) {
    ConfigEntry* previous = nullptr;
    for (ConfigEntry* entry = head_; entry != endMarker_; previous = entry, entry = entry->next_) {
        if (wildcardMatch(entry->key(), name)) {
            unlink(previous, entry);
            return 1;
        }
    }
    return 0;
}

void ConfigStore::removeAllMatches(const char* name) {
    while (removeMatch(name) != 0) {
    }
}

void ConfigStore::removeFirstEntry() {
    if (head_ != endMarker_) unlink(nullptr, head_);
}

std::size_t ConfigStore::keepAtMost(const char* name, std::size_t n) {
    std::size_t matches = countMatches(name);
    for (; matches > n; --matches) removeMatch(name);
    return matches;
}

std::size_t ConfigStore::countMatches(const char* name) {
    ConfigCursor cursor;
    saveCursor(cursor);
    std::size_t matches = 0;
    for (const char* v = findFirst(name, nullptr); v != nullptr; v = findNext(nullptr)) ++matches;
    restoreCursor(cursor);
    return matches;
}

const char* ConfigStore::keyAt(long index) {
    if (index < 0) index = lastIndex_;
    lastIndex_ = index;
    ConfigEntry* entry = head_;
    for (long i = 0; i < index && entry != endMarker_; ++i) entry = entry->next_;
    return entry != endMarker_ ? entry->key() : nullptr;
}

const char* ConfigStore::pickRandom(const char* name) {
    std::size_t matches = countMatches(name);
    if (matches == 0) return nullptr;
    std::size_t steps = static_cast<std::size_t>(std::rand()) % matches;
    const char* value = findFirst(name, nullptr);
    while (steps-- > 0) value = findNext(nullptr);
    return value;
}

const char* ConfigStore::keepRandomOne(const char* name) {
    const char* picked = pickRandom(name);
    if (picked == nullptr) return nullptr;
    const std::string value = picked;  // whole, whatever its length
    keepAtMost(name, 0);
    return insertEntry(ConfigEntry(name, value.c_str()))->value();
}

int ConfigStore::copyMatches(ConfigStore& source, const char* name) {
    if (&source == this) return 0;  // a store copied into itself would never reach its end
    for (const char* v = source.findFirst(name, nullptr); v != nullptr; v = source.findNext(nullptr))
        addEntry(source.foundKey(), v);
    return 0;
}

int ConfigStore::moveMatches(ConfigStore& source, const char* name) {
    if (&source == this) return 0;
    for (const char* v = source.findFirst(name, nullptr); v != nullptr; v = source.findFirst(name, nullptr)) {
        addEntry(source.foundKey(), v);
        source.removeMatch(name);
    }
    return 0;
}

void ConfigStore::printList(std::FILE* out) const {
    int number = 0;
    for (const ConfigEntry* entry = head_; entry != endMarker_; entry = entry->next_) {
        std::fprintf(out, "%02d ", ++number);
        entry->print(out);
        std::fputc('\n', out);
    }
}

}  // namespace tr
