// Editing a loaded store. Every operation that looks something up on the caller's behalf saves
// the lookup state first and puts it back after, so a walk the caller has going goes on where
// it stood; positions come back as list positions, so an entry inserted at the place the walk
// would examine next is examined next.
#include "config/config_edit.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "text/wildcard.h"

namespace tr {

namespace {

// The decimal text of a number of at most 32 bits, terminated.
struct Decimal {
    char text[12] = {};  // "-2147483648" and the terminator
};

template <class Number>
Decimal decimal(Number value) {
    Decimal number;
    std::to_chars(number.text, number.text + sizeof number.text - 1, value);  // always fits
    return number;
}

// Writes "[key]=[value]", or "[key]" for an empty value, without a newline.
void printEntry(const ConfigEntry& entry, std::FILE* out) {
    if (*entry.value() != '\0')
        std::fprintf(out, "[%s]=[%s]", entry.key(), entry.value());
    else
        std::fprintf(out, "[%s]", entry.key());
}

}  // namespace

void ConfigEditor::saveCursor(ConfigCursor& cursor) const {
    cursor.found_ = store_.found_;
    cursor.resume_ = store_.resume_;
    cursor.pattern_ = store_.pattern_;
}

void ConfigEditor::restoreCursor(ConfigCursor& cursor) {
    store_.found_ = cursor.found_;
    store_.resume_ = cursor.resume_;
    store_.pattern_ = std::move(cursor.pattern_);
    cursor.pattern_.reset();  // a cursor is restored once
}

int ConfigEditor::setString(const char* name, const char* value) {
    ConfigCursor cursor;
    saveCursor(cursor);
    int replaced = 0;
    if (store_.findFirst(name, nullptr) != nullptr) {
        store_.found_->replaceValue(value);
        store_.foundKey_ = store_.found_->key();
        replaced = 1;
    } else {
        store_.addEntry(name, value);
    }
    restoreCursor(cursor);
    return replaced;
}

int ConfigEditor::setInt(const char* name, std::int16_t value) { return setString(name, decimal(value).text); }

int ConfigEditor::setUnsigned(const char* name, std::uint16_t value) { return setString(name, decimal(value).text); }

int ConfigEditor::setLong(const char* name, std::int32_t value) { return setString(name, decimal(value).text); }

int ConfigEditor::setUnsignedLong(const char* name, std::uint32_t value) { return setString(name, decimal(value).text); }

std::string ConfigEditor::formatValue(const char* name, const char* suffix, const char* defaultText) {
    ConfigCursor cursor;
    saveCursor(cursor);
    const char* value = store_.findFirst(name, defaultText);
    std::string text = std::string(value != nullptr ? value : "(null)") + suffix;
    restoreCursor(cursor);
    return text;
}

// The store's one way to take an entry out; every removal is an edit, so it lives here.
void ConfigStore::unlink(ConfigEntry* previous, ConfigEntry* entry) {
    runsKnown_ = false;
    ConfigEntry* next = entry->next_;
    if (previous == nullptr)
        head_ = next;
    else
        previous->next_ = next;
    if (resume_ == entry) resume_ = next;
    if (found_ == entry) found_ = nullptr;
    if (foundKey_ == entry->key()) foundKey_ = nullptr;
    insertHint_ = nullptr;
    releaseNode(entry);
    --count_;
}

int ConfigEditor::removeMatch(const char* name) {
    ConfigEntry* previous = nullptr;
    for (ConfigEntry* entry = store_.head_; entry != store_.endMarker_; previous = entry, entry = entry->next_) {
        if (wildcardMatch(entry->key(), name)) {
            store_.unlink(previous, entry);
            return 1;
        }
    }
    return 0;
}

void ConfigEditor::removeAllMatches(const char* name) {
    while (removeMatch(name) != 0) {
    }
}

void ConfigEditor::removeFirstEntry() {
    if (store_.head_ != store_.endMarker_) store_.unlink(nullptr, store_.head_);
}

std::size_t ConfigEditor::keepAtMost(const char* name, std::size_t n) {
    std::size_t matches = countMatches(name);
    for (; matches > n; --matches) removeMatch(name);
    return matches;
}

std::size_t ConfigEditor::countMatches(const char* name) {
    ConfigCursor cursor;
    saveCursor(cursor);
    std::size_t matches = 0;
    for (const char* v = store_.findFirst(name, nullptr); v != nullptr; v = store_.findNext(nullptr)) ++matches;
    restoreCursor(cursor);
    return matches;
}

const char* ConfigEditor::keyAt(long index) {
    if (index < 0) index = store_.lastIndex_;
    store_.lastIndex_ = index;
    ConfigEntry* entry = store_.head_;
    for (long i = 0; i < index && entry != store_.endMarker_; ++i) entry = entry->next_;
    return entry != store_.endMarker_ ? entry->key() : nullptr;
}

const char* ConfigEditor::pickRandom(const char* name) {
    std::size_t matches = countMatches(name);
    if (matches == 0) return nullptr;
    std::size_t steps = static_cast<std::size_t>(std::rand()) % matches;
    const char* value = store_.findFirst(name, nullptr);
    while (steps-- > 0) value = store_.findNext(nullptr);
    return value;
}

const char* ConfigEditor::keepRandomOne(const char* name) {
    const char* picked = pickRandom(name);
    if (picked == nullptr) return nullptr;
    const std::string value = picked;  // whole, whatever its length
    keepAtMost(name, 0);
    return store_.insertEntry(ConfigEntry(name, value.c_str()))->value();
}

int ConfigEditor::copyMatches(ConfigStore& source, const char* name) {
    if (&source == &store_) return 0;  // a store copied into itself would never reach its end
    for (const char* v = source.findFirst(name, nullptr); v != nullptr; v = source.findNext(nullptr))
        store_.addEntry(source.foundKey(), v);
    return 0;
}

int ConfigEditor::moveMatches(ConfigStore& source, const char* name) {
    if (&source == &store_) return 0;
    for (const char* v = source.findFirst(name, nullptr); v != nullptr; v = source.findFirst(name, nullptr)) {
        store_.addEntry(source.foundKey(), v);
        ConfigEditor(source).removeMatch(name);
    }
    return 0;
}

void ConfigEditor::printList(std::FILE* out) const {
    int number = 0;
    for (const ConfigEntry* entry = store_.head_; entry != store_.endMarker_; entry = entry->next_) {
        std::fprintf(out, "%02d ", ++number);
        printEntry(*entry, out);
        std::fputc('\n', out);
    }
}

}  // namespace tr
