// Why the store is laid out as it is:
// - One vector of entries in list order. A lookup walks it from the head or from where the last
//   one stopped; an insertion finds its place by halving the list, which is in key order, and
//   a removal closes the gap. Nothing else is kept beside it that could fall out of date.
// - A lookup position is an index. An insertion at a position leaves that position designating
//   the new entry and moves every later one back by one, so a pending findNext examines the new
//   entry next; a removal moves the later ones forward. Saved cursors move the same way. The
//   entry the last lookup found is an index too, but it follows its entry, and no cursor holds it.
// - Entries added together (a file read whole, the matches copied from another store) are sorted
//   at once (stably, so equal keys keep their order) and merged into the list in one pass: the
//   list and every position come out as after inserting them one by one, in n log n steps,
//   whether or not the list is in key order. A loaded file's texts stay in one block.
// - What is tuned, and only because the whole run measured slower without it: the sort's keys,
//   the sort of a run of equal keys as one, the block of loaded texts, and the halving walk for
//   a name without wildcards.
#include "config/config_store.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <functional>
#include <iterator>
#include <system_error>
#include <utility>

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

constexpr std::size_t kWholeLine = static_cast<std::size_t>(-1);  // a line of any length is read whole

bool sortsBefore(const ConfigEntry& a, const ConfigEntry& b) { return compareKeys(a.key(), b.key()) < 0; }

// A record as the sort of records added together sees it: the first eight characters of its key
// as two numbers that order as compareKeys orders keys (16 bits a character, 0 past the end), so
// that most pairs are told apart, or found equal, without a look at the key itself. Sorting the
// entries themselves, which reads both keys at every comparison, made a million lines in no order
// load six times as slow, and the run with a cancel list of 100,000 entries 4.5% slower.
struct SortedLine {
    std::uint64_t first, second;  // characters 1 to 4 and 5 to 8
    std::uint32_t line;           // its place in the order given: the sort is stable on it
    bool whole;                   // the key ends within the eight: equal numbers, equal keys
};

SortedLine sortedLine(const ConfigEntry& entry, std::uint32_t line) {
    auto* p = reinterpret_cast<const unsigned char*>(entry.key());
    std::uint64_t words[2] = {0, 0};
    int i = 0;
    for (unsigned c; i < 8 && (c = nextKeyChar(p)) != 0; ++i) words[i / 4] |= std::uint64_t{c} << (48 - 16 * (i % 4));
    return {words[0], words[1], line, i < 8 || nextKeyChar(p) == 0};
}

// The records in key order, equal keys in the order given. Neighbours with equal keys stay
// neighbours in that order, so each run of them is sorted as one: a cancel list, whose lines
// share one key, is then a single item of the sort. Side by side, the run with a cancel list of
// 100,000 entries took 4.5% less time so; one of 100,000 lines of other keys, none twice, 1.5% more.
std::vector<ConfigEntry> sortedByKey(std::vector<ConfigEntry> records) {
    std::vector<SortedLine> order;      // the first line of each run, whose index it holds
    std::vector<std::uint32_t> starts;  // each run's first line, then the number of lines
    order.reserve(records.size());
    starts.reserve(records.size() + 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SortedLine line = sortedLine(records[i], static_cast<std::uint32_t>(order.size()));
        if (!order.empty()) {
            const SortedLine& run = order.back();
            if (run.first == line.first && run.second == line.second &&
                ((run.whole && line.whole) || compareKeys(records[starts.back()].key(), records[i].key()) == 0))
                continue;
        }
        order.push_back(line);
        starts.push_back(static_cast<std::uint32_t>(i));
    }
    starts.push_back(static_cast<std::uint32_t>(records.size()));
    std::stable_sort(order.begin(), order.end(), [&records, &starts](const SortedLine& a, const SortedLine& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second != b.second) return a.second < b.second;
        return !(a.whole && b.whole) && sortsBefore(records[starts[a.line]], records[starts[b.line]]);
    });
    std::vector<ConfigEntry> sorted;
    sorted.reserve(records.size());
    for (const SortedLine& run : order)
        for (std::uint32_t i = starts[run.line]; i < starts[run.line + 1]; ++i) sorted.push_back(std::move(records[i]));
    return sorted;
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
    const std::size_t keyLength = byteLength(key);
    const std::size_t valueLength = byteLength(value);
    block_ = std::make_unique_for_overwrite<char[]>(keyLength + valueLength + 2);
    std::memcpy(block_.get(), key, keyLength + 1);
    std::memcpy(block_.get() + keyLength + 1, value, valueLength + 1);
    key_ = block_.get();
    value_ = block_.get() + keyLength + 1;
}

void ConfigEntry::replaceValue(const char* value) {
    ConfigEntry fresh(key(), value);  // value may lie in this entry's own block
    *this = std::move(fresh);
}

ConfigStore::ConfigStore(const char* path, unsigned flags, char temporaryKeyPrefix)
    : flags_(flags), path_(path != nullptr ? path : ""), temporaryKeyPrefix_(temporaryKeyPrefix) {
    if (flags_ & LoadOnCreate) load();
}

ConfigStore::~ConfigStore() {
    lookup_.pattern.reset();
    if (flags_ & SaveOnDestroy) saveStore(*this);
    for (ConfigCursor* cursor : saved_) cursor->store_ = nullptr;
}

ConfigCursor::~ConfigCursor() {
    if (store_ != nullptr) store_->forget(*this);
}

void ConfigStore::forget(const ConfigCursor& cursor) { std::erase(saved_, &cursor); }

template <class Move>
void ConfigStore::moveLookupStates(Move move) {
    move(lookup_);
    for (ConfigCursor* cursor : saved_) move(cursor->state_);
}

const char* ConfigStore::found(std::size_t place) {
    found_ = place;
    lookup_.resume = place + 1;
    return entries_[place].value();
}

const char* ConfigStore::walkFrom(std::size_t start, const char* defaultValue) {
    const std::size_t size = entries_.size();
    if (lookup_.literal && !(flags_ & KeepInsertionOrder) && inKeyOrder_) {
        // A name without wildcards matches its equal only, and in a list in key order its
        // equals stand among the keys that sort as equal to it: the walk halves its way to
        // them and ends behind them. The settings a program reads are such names, and each
        // lookup of one walked past every CID entry of a long cancel list (100,000 entries on a
        // 20 MB capture, side by side: the whole run 4% slower without it).
        const char* name = lookup_.name.c_str();
        const std::size_t length = lookup_.name.size();
        for (std::size_t place = start; place < size;) {
            const ConfigEntry& entry = entries_[place];
            if (entry.keyLength() == length && std::memcmp(entry.key(), name, length) == 0) return found(place);
            const int order = compareKeys(entry.key(), name);
            if (order > 0) break;
            place = order == 0 ? place + 1
                               : static_cast<std::size_t>(
                                     std::partition_point(entries_.begin() + static_cast<std::ptrdiff_t>(place) + 1, entries_.end(),
                                                          [name](const ConfigEntry& e) { return compareKeys(e.key(), name) < 0; }) -
                                     entries_.begin());
        }
    } else {
        for (std::size_t place = start; place < size; ++place)
            if (lookup_.pattern->matches({entries_[place].key(), entries_[place].keyLength()})) return found(place);
    }
    lookup_.resume = size;
    return defaultValue;
}

const char* ConfigStore::findFirst(const char* name, const char* defaultValue) {
    lookup_.name = name != nullptr ? name : "";
    lookup_.pattern.emplace(lookup_.name);
    lookup_.literal = lookup_.name.find_first_of("*?\\") == std::string::npos;
    return walkFrom(0, defaultValue);
}

const char* ConfigStore::findNext(const char* defaultValue) {
    if (!lookup_.pattern) return defaultValue;
    return walkFrom(lookup_.resume, defaultValue);
}

const char* ConfigStore::foundKey() const {
    return found_ < entries_.size() ? entries_[found_].key() : nullptr;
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
    std::vector<char> texts;  // each line's key and value, terminated, one after another
    struct LineKey {
        std::size_t at, length;  // where the line's key begins in texts, and its length
    };
    std::vector<LineKey> lineKeys;
    FieldSplitter splitter("", Quotes | RemoveBlanks);
    for (LinePiece piece; file.stream().readLine(kWholeLine, piece);) {
        // Only the first byte makes a comment; an empty line is skipped too.
        if (piece.length == 0 || piece.text.data()[0] == '#' || piece.text.data()[0] == ';') continue;
        // The line is cut where it lies in the block (up to a NUL byte, where it ends as a
        // text); then its key and value are moved up to where it began, when a quote or a
        // blank taken out left room before them. Two terminators follow it: a key that is the
        // whole line takes the first, the empty value then the second.
        const std::size_t at = texts.size();
        texts.insert(texts.end(), piece.text.begin(), piece.text.end());
        texts.insert(texts.end(), 2, '\0');
        splitter.splitInPlace(texts.data() + at);
        const char* key = splitter.nextField('=');
        const char* value = splitter.nextField('=');
        if (value == nullptr) value = "";
        const std::size_t keyLength = byteLength(key), valueLength = byteLength(value);
        char* place = texts.data() + at;
        if (key != place) std::memmove(place, key, keyLength + 1);
        if (value != place + keyLength + 1) std::memmove(place + keyLength + 1, value, valueLength + 1);
        texts.resize(at + keyLength + valueLength + 2);
        lineKeys.push_back({at, keyLength});
    }
    // A read error would leave the configuration half loaded: report it like a missing file.
    if (file.stream().failed()) {
        errorFlags_ |= OpenFailed;
        return -1;
    }
    std::vector<ConfigEntry> loaded;
    loaded.reserve(lineKeys.size());
    for (const LineKey& line : lineKeys) {
        const char* key = texts.data() + line.at;
        loaded.push_back(ConfigEntry(key, key + line.length + 1, ConfigEntry::Borrowed{}));
    }
    if (!texts.empty()) loadedTexts_.push_back(std::move(texts));  // the block stays where it is
    insertAll(std::move(loaded));
    return 0;
}

void ConfigStore::insertAll(std::vector<ConfigEntry> records) {
    if (records.empty()) return;
    if (flags_ & KeepInsertionOrder) {  // each at the end; a position there designates the first
        entries_.insert(entries_.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
        return;
    }
    records = sortedByKey(std::move(records));
    if (entries_.empty()) {  // a load into a new store: nothing held to merge with or to move
        entries_ = std::move(records);
        return;
    }
    // Inserted one by one, a record goes in front of the first held entry whose key sorts after
    // its own, behind the records that went there before it, which sort at or before it. So a
    // merge of the list with the records in key order, taking a held entry first of two equal
    // keys, puts each record where its insertion would, whether or not the list is in key order.
    const std::size_t held = entries_.size();
    std::vector<ConfigEntry> list;
    list.reserve(held + records.size());
    std::vector<std::size_t> before(held);  // how many records come before each held entry
    std::size_t next = 0;
    for (std::size_t i = 0; i < held; ++i) {
        while (next < records.size() && compareKeys(records[next].key(), entries_[i].key()) < 0)
            list.push_back(std::move(records[next++]));
        before[i] = next;
        list.push_back(std::move(entries_[i]));
    }
    list.insert(list.end(), std::make_move_iterator(records.begin() + static_cast<std::ptrdiff_t>(next)),
                std::make_move_iterator(records.end()));
    entries_ = std::move(list);
    // As insertions move them: a position at held entry p comes to the first record that went in
    // front of that entry, or to the entry when there is none; the entry found stays found.
    moveLookupStates([&before](LookupState& state) {
        if (state.resume > 0) state.resume += before[state.resume - 1];
    });
    if (found_ != kNoEntry) found_ += before[found_];
}

std::span<const ConfigEntry> ConfigStore::keyRange(const char* key) const {
    if ((flags_ & KeepInsertionOrder) || !inKeyOrder_) return entries_;
    const auto first = std::partition_point(entries_.begin(), entries_.end(),
                                            [key](const ConfigEntry& entry) { return compareKeys(entry.key(), key) < 0; });
    const auto last = std::partition_point(first, entries_.end(),
                                           [key](const ConfigEntry& entry) { return compareKeys(entry.key(), key) == 0; });
    return {first, last};
}

// Behind the entries whose keys sort at or before key: found by halving while the list is in key
// order, by a walk from the head as the list once was otherwise.
std::size_t ConfigStore::placeFor(const char* key) const {
    if (flags_ & KeepInsertionOrder) return entries_.size();
    const auto sortsAfterKey = [key](const ConfigEntry& entry) { return compareKeys(entry.key(), key) > 0; };
    const auto place = inKeyOrder_ ? std::partition_point(entries_.begin(), entries_.end(), std::not_fn(sortsAfterKey))
                                   : std::find_if(entries_.begin(), entries_.end(), sortsAfterKey);
    return static_cast<std::size_t>(place - entries_.begin());
}

std::size_t ConfigStore::insertAt(std::size_t place, ConfigEntry&& record) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(place), std::move(record));
    moveLookupStates([place](LookupState& state) {
        if (state.resume > place) ++state.resume;
    });
    if (found_ != kNoEntry && found_ >= place) ++found_;
    return place;
}

ConfigStore& ConfigStore::insert(ConfigEntry record) {
    insertAt(placeFor(record.key()), std::move(record));
    return *this;
}

void ConfigStore::append(ConfigEntry record) {
    if (!entries_.empty() && compareKeys(entries_.back().key(), record.key()) > 0) inKeyOrder_ = false;
    insertAt(entries_.size(), std::move(record));
}

std::size_t ConfigStore::removeMatches(const char* name, std::size_t limit) {
    // Indices of the entries that go, in order: every position moves forward by those before
    // it, and one that designated an entry that went designates the next that stays.
    std::vector<std::size_t> gone;
    for (std::size_t i = 0; i < entries_.size() && gone.size() < limit; ++i)
        if (wildcardMatch(entries_[i].key(), name)) gone.push_back(i);
    if (gone.empty()) return 0;
    std::size_t kept = gone.front();
    for (std::size_t i = gone.front(), next = 0; i < entries_.size(); ++i) {
        if (next < gone.size() && gone[next] == i) {
            ++next;
            continue;
        }
        entries_[kept++] = std::move(entries_[i]);
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
    const auto goneBefore = [&gone](std::size_t position) {
        return static_cast<std::size_t>(std::lower_bound(gone.begin(), gone.end(), position) - gone.begin());
    };
    moveLookupStates([&](LookupState& state) { state.resume -= goneBefore(state.resume); });
    if (std::binary_search(gone.begin(), gone.end(), found_))
        found_ = kNoEntry;
    else if (found_ != kNoEntry)
        found_ -= goneBefore(found_);
    return gone.size();
}

void ConfigStore::clear() {
    entries_.clear();
    loadedTexts_.clear();
    inKeyOrder_ = true;
    moveLookupStates([](LookupState& state) { state.resume = 0; });
    found_ = kNoEntry;
}

}  // namespace tr
