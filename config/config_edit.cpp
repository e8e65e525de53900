// Editing a loaded store. Every operation that looks something up on the caller's behalf saves
// the lookup state first and puts it back after, so a walk the caller has going goes on where
// it stood; positions come back as list positions, so an entry inserted at the place the walk
// would examine next is examined next.
#include "config/config_edit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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
    if (cursor.store_ != &store_) {
        if (cursor.store_ != nullptr) cursor.store_->forget(cursor);
        store_.saved_.push_back(&cursor);
        cursor.store_ = &store_;
    }
    cursor.state_ = store_.lookup_;
}

void ConfigEditor::restoreCursor(ConfigCursor& cursor) {
    if (cursor.store_ != nullptr) cursor.store_->forget(cursor);
    cursor.store_ = nullptr;
    // A cursor restored a second time, or saved from another store, has a position this list
    // did not move: it is kept within it. The entry found is not put back: a lookup made since
    // stays the last.
    store_.lookup_.resume = std::min(cursor.state_.resume, store_.entries_.size());
    store_.lookup_.pattern = std::move(cursor.state_.pattern);
    store_.lookup_.name = std::move(cursor.state_.name);
    store_.lookup_.literal = cursor.state_.literal;
    cursor.state_.pattern.reset();  // a cursor is restored once
}

int ConfigEditor::set(const char* name, const char* value, ConfigEntry* record) {
    ConfigCursor cursor;
    saveCursor(cursor);
    int replaced = 0;
    if (store_.findFirst(name, nullptr) != nullptr) {
        store_.entries_[store_.found_].replaceValue(value);
        replaced = 1;
    } else {
        store_.insert(record != nullptr ? std::move(*record) : ConfigEntry(name, value));
    }
    restoreCursor(cursor);
    return replaced;
}

int ConfigEditor::setString(const char* name, const char* value) { return set(name, value, nullptr); }

int ConfigEditor::setInt(const char* name, std::int16_t value) { return setString(name, decimal(value).text); }

int ConfigEditor::setUnsigned(const char* name, std::uint16_t value) { return setString(name, decimal(value).text); }

int ConfigEditor::setLong(const char* name, std::int32_t value) { return setString(name, decimal(value).text); }

int ConfigEditor::setUnsignedLong(const char* name, std::uint32_t value) { return setString(name, decimal(value).text); }

ConfigStore& ConfigEditor::put(ConfigEntry record) {
    set(record.key(), record.value(), &record);
    return store_;
}

std::string ConfigEditor::formatValue(const char* name, const char* suffix, const char* defaultText) {
    ConfigCursor cursor;
    saveCursor(cursor);
    const char* value = store_.findFirst(name, defaultText);
    std::string text = std::string(value != nullptr ? value : "(null)") + suffix;
    restoreCursor(cursor);
    return text;
}

int ConfigEditor::removeMatch(const char* name) { return store_.removeMatches(name, 1) != 0 ? 1 : 0; }

std::size_t ConfigEditor::removeAllMatches(const char* name) { return store_.removeMatches(name, SIZE_MAX); }

// The first entry is the first that "*" matches: every key does.
void ConfigEditor::removeFirstEntry() { store_.removeMatches("*", 1); }

std::size_t ConfigEditor::keepAtMost(const char* name, std::size_t n) {
    const std::size_t matches = countMatches(name);
    if (matches <= n) return matches;
    store_.removeMatches(name, matches - n);
    return n;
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
    const auto at = static_cast<std::size_t>(index);
    return at < store_.entries_.size() ? store_.entries_[at].key() : nullptr;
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
    return store_.entries_[store_.insertAt(store_.placeFor(name), ConfigEntry(name, value.c_str()))].value();
}

// The matches are added together, as adding each in the source's order would, in one pass over
// this store: an insertion of each would walk a store out of key order from its head every time.
int ConfigEditor::copyMatches(ConfigStore& source, const char* name) {
    if (&source == &store_) return 0;  // a store copied into itself would never reach its end
    std::vector<ConfigEntry> records;
    for (const char* v = source.findFirst(name, nullptr); v != nullptr; v = source.findNext(nullptr))
        records.emplace_back(source.foundKey(), v);
    store_.insertAll(std::move(records));
    return 0;
}

// As taking the first match over and over, each added here and removed there, until none is
// left; the source's walk then ends where a last findFirst that found nothing leaves it.
int ConfigEditor::moveMatches(ConfigStore& source, const char* name) {
    if (&source == &store_) return 0;
    copyMatches(source, name);
    source.removeMatches(name, SIZE_MAX);
    source.findFirst(name, nullptr);
    return 0;
}

void ConfigEditor::printList(std::FILE* out) const {
    int number = 0;
    for (const ConfigEntry& entry : store_.entries()) {
        std::fprintf(out, "%02d ", ++number);
        printEntry(entry, out);
        std::fputc('\n', out);
    }
}

}  // namespace tr
