// Why the store is laid out as it is:
// - One list in key order, walked from the head: lookups see entries in order, and an edit
//   inserts or removes anywhere without moving the others.
// - Nodes come from chunks the store owns, and the lines of a file loaded at once stay in text
//   blocks that their entries borrow: a configuration of 100,000 lines costs a few dozen
//   allocations, not two or three per line, and a walk goes through memory in list order.
// - A file loaded into an empty store is sorted whole, by merging the runs it already stands
//   in, instead of inserted line by line; the result is the same list either way.
#include "config/config_store.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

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
inline unsigned nextKeyChar(const unsigned char*& p) {
    if (*p == 0) return 0;
    if (isLeadByte(*p)) {
        if (p[1] == 0) return 0;
        unsigned value = (static_cast<unsigned>(p[0]) << 8) | p[1];
        p += 2;
        return value;
    }
    return *p++;
}

// How a key goes on after its first eight characters.
enum class KeyEnd : unsigned char {
    Whole,     // it ends within them: every byte of the key is in its words
    LeadByte,  // it ends within them with a lead byte, which sorts as the end but is a byte more
    Longer,    // a ninth character follows
};

// The first eight characters of a key as two numbers that compare as compareKeys compares
// keys: each character's value in 16 bits, the end and what follows it as 0. Two keys of equal
// words are equal unless both are longer, and byte-equal when both are whole.
struct KeyRank {
    std::pair<std::uint64_t, std::uint64_t> words;
    KeyEnd end;
};

KeyRank keyRank(const char* key) {
    auto* p = reinterpret_cast<const unsigned char*>(key);
    std::uint64_t words[2] = {0, 0};
    int i = 0;
    for (; i < 8; ++i) {
        unsigned c = nextKeyChar(p);
        if (c == 0) break;
        words[i / 4] |= static_cast<std::uint64_t>(c) << (48 - 16 * (i % 4));
    }
    if (i == 8 && nextKeyChar(p) != 0) return {{words[0], words[1]}, KeyEnd::Longer};
    return {{words[0], words[1]}, *p == 0 ? KeyEnd::Whole : KeyEnd::LeadByte};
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
    char* block = new char[keyLength + valueLength + 2];
    std::memcpy(block, key, keyLength + 1);
    std::memcpy(block + keyLength + 1, value, valueLength + 1);
    key_ = block;
    lead_ = key_[0];
    value_ = block + keyLength + 1;
    ownsBlock_ = true;
}

void ConfigEntry::replaceValue(const char* value) {
    ConfigEntry fresh(key(), value);
    takeTexts(fresh);
}

// The texts move with their block, if any, which from no longer owns; this entry's own goes.
void ConfigEntry::takeTexts(ConfigEntry& from) {
    if (&from == this) return;
    releaseBlock();
    key_ = from.key_;
    lead_ = from.lead_;
    value_ = from.value_;
    ownsBlock_ = from.ownsBlock_;
    from.ownsBlock_ = false;
}

void ConfigEntry::releaseBlock() {
    if (ownsBlock_) delete[] key_;
    ownsBlock_ = false;
}

// The last node of every key, keys compared as the list orders them. It holds while the list is
// in key order and changes only through insertEntry: an entry removed resets insertHint_, which
// the index remembers, and a walk of the list (once per load) builds it anew.
struct ConfigStore::InsertionIndex {
    struct KeyOrder {
        bool operator()(const std::string& a, const std::string& b) const { return compareKeys(a.c_str(), b.c_str()) < 0; }
    };
    std::map<std::string, ConfigEntry*, KeyOrder> lastOfKey;
    ConfigEntry* hint = nullptr;  // insertHint_ as the index left it
};

// Chunks grow as the list does, so a small store allocates little, up to a size at which one
// more allocation costs nothing beside the nodes: every node of a chunk is made at once, and
// a large chunk would touch memory that the list may never use.
ConfigEntry* ConfigStore::newNode() {
    if (freeNodes_ != nullptr) {
        ConfigEntry* node = freeNodes_;
        freeNodes_ = node->next_;
        node->next_ = nullptr;
        return node;
    }
    if (nodesLeftInChunk_ == 0) {
        constexpr std::size_t kFirstChunk = 16, kLargestChunk = 1024;
        const std::size_t size = nodeChunks_.empty() ? kFirstChunk : std::min(2 * nodeChunkSize_, kLargestChunk);
        nodeChunks_.emplace_back(new ConfigEntry[size]);
        nodeChunkSize_ = size;
        nodesLeftInChunk_ = size;
    }
    return &nodeChunks_.back()[nodeChunkSize_ - nodesLeftInChunk_--];
}

void ConfigStore::releaseNode(ConfigEntry* node) {
    node->releaseBlock();
    node->key_ = "";
    node->lead_ = '\0';
    node->value_ = "";
    node->nextKey_ = nullptr;
    node->next_ = freeNodes_;
    freeNodes_ = node;
}

ConfigStore::ConfigStore(const char* path, unsigned flags, char temporaryKeyPrefix)
    : head_(newNode()), flags_(flags), path_(path != nullptr ? path : ""),
      temporaryKeyPrefix_(temporaryKeyPrefix) {
    endMarker_ = head_;
    resume_ = endMarker_;
    if (flags_ & LoadOnCreate) load();
}

ConfigStore::~ConfigStore() {
    pattern_.reset();
    if (flags_ & SaveOnDestroy) saveStore(*this);
    clear();  // the nodes themselves go with their chunks
}

// The node a walk goes on at after entry, which it found no match at: a whole run of keys
// equal to entry's is passed at once where the runs are known.
ConfigEntry* ConfigStore::passedOver(ConfigEntry* entry) const {
    return runsKnown_ && entry->nextKey_ != nullptr ? entry->nextKey_ : entry->next_;
}

ConfigStore::Pattern::Pattern(const char* name) : text(name) {
    const char lead = text[0];
    literalLead = lead != '*' && lead != '?' && lead != '\\';
    // A name without wildcard characters matches its equal only, and most names are such.
    plain = requiredText(name).size() == text.size();
}

// A pattern that begins with a literal byte matches only keys that begin with it (the matcher
// tells them so too): the walk passes the others by without a call, which is most of a long
// list of other keys. What the pattern is was worked out when findFirst was given it, so a
// findNext per entry of a long run costs no look at it.
const char* ConfigStore::walkFrom(ConfigEntry* start, const char* defaultValue) {
    const char* pattern = pattern_->text.c_str();
    const char lead = pattern[0];
    const bool literalLead = pattern_->literalLead;
    const bool plain = pattern_->plain;
    for (ConfigEntry* entry = start; entry != endMarker_; entry = passedOver(entry)) {
        if (literalLead && entry->lead_ != lead) continue;
        resume_ = entry->next_;
        if (plain ? std::strcmp(entry->key(), pattern) == 0 : wildcardMatch(entry->key(), pattern)) {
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

// The key and value of each line loaded at once, both in the text blocks. The table is kept in
// pieces that stay where they are: one that grew by moving into a block twice as large would
// take fresh memory for all it held at every step, and copy every line again.
class LoadedLines {
public:
    struct KeyAndValue {
        const char* key;
        const char* value;
    };
    void add(const char* key, const char* value) {
        if (size_ % kPiece == 0) pieces_.push_back(std::make_unique_for_overwrite<KeyAndValue[]>(kPiece));
        pieces_.back()[size_ % kPiece] = {key, value};
        ++size_;
    }
    const KeyAndValue& operator[](std::size_t line) const { return pieces_[line / kPiece][line % kPiece]; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::size_t kPiece = 4096;  // lines, 64 KiB; the part not yet used is not touched
    std::vector<std::unique_ptr<KeyAndValue[]>> pieces_;
    std::size_t size_ = 0;
};

int ConfigStore::load(const char* path) {
    TextFile file(path != nullptr ? path : path_.c_str(), "rt", -1);
    if (file.error()) {
        errorFlags_ |= OpenFailed;
        return -1;
    }
    // Into an empty store that no walk has looked at, the lines are placed all at once: no
    // position in the list can tell that from inserting them one by one.
    const bool sorted = !(flags_ & KeepInsertionOrder);
    const bool atOnce = sorted && head_ == endMarker_ && !pattern_;
    if (sorted && !atOnce && !indexIsCurrent()) buildIndex();
    LoadedLines kept;  // the lines to be placed at once
    FieldSplitter splitter("", Quotes | RemoveBlanks);  // one for every line, cut where it lies
    std::size_t length = 0;
    for (char* line; (line = readLineIntoBlocks(file.stream(), length)) != nullptr;) {
        // Only the first byte makes a comment; an empty line is skipped too.
        if (line[0] == '#' || line[0] == ';' || line[0] == '\n') continue;
        if (line[length - 1] == '\n') line[length - 1] = '\0';
        splitter.splitInPlace(line);
        const char* key = splitter.nextField('=');
        const char* value = splitter.nextField('=');
        if (value == nullptr) value = "";
        if (!atOnce) {
            insert(ConfigEntry(key, value));
            continue;
        }
        keepInBlocks(length + 1);
        kept.add(key, value);
    }
    if (atOnce) placeInKeyOrder(kept);
    // A read error would leave the configuration half loaded: report it like a missing file.
    if (file.stream().failed()) {
        errorFlags_ |= OpenFailed;
        return -1;
    }
    return 0;
}

namespace {

// A loaded line's number, with the first characters of its key held where the sort reads them.
// A line number fits 32 bits: 2^32 lines, at a node of 32 bytes each, would not fit in memory.
struct RankedLine {
    std::pair<std::uint64_t, std::uint64_t> words;
    std::uint32_t line;
    KeyEnd end;
    char lead;  // the key's first byte, for its node
};

// Orders lines as their keys: the words first, and whole keys only when both go on past them.
struct KeysInOrder {
    const LoadedLines& lines;
    bool operator()(const RankedLine& a, const RankedLine& b) const {
        if (a.words.first != b.words.first) return a.words.first < b.words.first;
        if (a.words.second != b.words.second) return a.words.second < b.words.second;
        const bool aLonger = a.end == KeyEnd::Longer, bLonger = b.end == KeyEnd::Longer;
        if (aLonger && bLonger) return compareKeys(lines[a.line].key, lines[b.line].key) < 0;
        return bLonger && !aLonger;  // the same first characters, and only a's key ends there
    }
};

// Merges the runs [first, last) of the table into one, which lands in into: the table itself or
// the spare one of equal size. The runs stand in the table, each from its start in starts up to
// the next (starts ends with the table's size); a merge reads the two halves from the other
// table, so each half is sorted there.
void mergeRuns(const std::vector<std::uint32_t>& starts, std::size_t first, std::size_t last, RankedLine* table,
               RankedLine* spare, RankedLine* into, KeysInOrder sortsBefore) {
    const std::size_t from = starts[first], to = starts[last];
    if (last - first == 1) {
        if (into != table) std::copy(table + from, table + to, into + from);
        return;
    }
    RankedLine* halves = into == table ? spare : table;
    // The halves are cut at the run start nearest the middle line, so that a long run among
    // short ones, as a cancel list is, is moved by few merges.
    const std::size_t half = from + (to - from) / 2;
    const auto begin = starts.begin();
    auto middle = static_cast<std::size_t>(std::upper_bound(begin + first + 1, begin + last, half) - begin);
    if (middle == last || (middle > first + 1 && half - starts[middle - 1] < starts[middle] - half)) --middle;
    mergeRuns(starts, first, middle, table, spare, halves, sortsBefore);
    mergeRuns(starts, middle, last, table, spare, halves, sortsBefore);
    // On equal keys std::merge takes the first half's line first: line order stays.
    std::merge(halves + from, halves + starts[middle], halves + starts[middle], halves + to, into + from, sortsBefore);
}

// A stable sort that merges the runs the lines already stand in: a file that is one long run of
// equal keys and a few others, as a cancel list is, takes a few merges, and a file in no order
// at all as many as any merge sort. The first half of the runs is merged whole before the
// second: the many small merges each work in a piece of the table that stays in the cache,
// where merging pass by pass over the whole table would read it from memory once per pass.
void sortByMergingRuns(std::vector<RankedLine>& lines, KeysInOrder sortsBefore) {
    std::vector<std::uint32_t> runStarts{0};  // line numbers, as in RankedLine: half the memory
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (sortsBefore(lines[i], lines[i - 1])) runStarts.push_back(static_cast<std::uint32_t>(i));
    runStarts.push_back(static_cast<std::uint32_t>(lines.size()));
    if (runStarts.size() <= 2) return;  // in order already
    // Every line of the spare table is written before it is read: it needs no clearing first.
    const auto spare = std::make_unique_for_overwrite<RankedLine[]>(lines.size());
    mergeRuns(runStarts, 0, runStarts.size() - 1, lines.data(), spare.get(), lines.data(), sortsBefore);
}

}  // namespace

// Reads the next line whole into the free room of the text blocks, terminated, its newline kept
// as read; length is its bytes. A line that outgrows the room is moved to a larger block. Null
// at the end of the text, and on a read error, which drops a line read in part: a line is
// always read whole or not at all. The bytes stay free room until keepInBlocks takes them.
char* ConfigStore::readLineIntoBlocks(TextStream& stream, std::size_t& length) {
    constexpr std::size_t kLeastRoom = 512;  // for one read; the rest of a block is left unused
    std::size_t have = 0;
    for (;;) {
        if (textRoom_ - have < kLeastRoom) moveToLargerBlock(have, kLeastRoom);
        const std::size_t room = textRoom_ - have;
        std::size_t got = 0;
        if (!stream.getLine(textEnd_ + have, room, got)) {
            if (have == 0 || stream.failed()) return nullptr;
            break;  // the text ended with the piece read last
        }
        have += got;
        if (textEnd_[have - 1] == '\n' || got + 1 < room) break;  // a newline, or the text ended
    }
    length = have;
    return textEnd_;
}

// Starts a block with room for at least more bytes after the have bytes read at the end of the
// last one, and moves them there. A block that holds nothing else is given up, so a very long
// line leaves one block behind, not every one it outgrew.
void ConfigStore::moveToLargerBlock(std::size_t have, std::size_t more) {
    constexpr std::size_t kTextBlock = 64 * 1024;
    const std::size_t size = std::max(kTextBlock, 2 * have + more);
    auto block = std::make_unique<char[]>(size);
    if (have > 0) std::memcpy(block.get(), textEnd_, have);
    if (!textBlocks_.empty() && textEnd_ == textBlocks_.back().get())
        textBlocks_.back() = std::move(block);
    else
        textBlocks_.push_back(std::move(block));
    textEnd_ = textBlocks_.back().get();
    textRoom_ = size;
}

// Keeps the bytes of the line read last: entries placed at once borrow its key and value.
void ConfigStore::keepInBlocks(std::size_t bytes) {
    textEnd_ += bytes;
    textRoom_ -= bytes;
}

// Fills the empty list with the loaded lines as inserting them in turn would: in key order,
// equal keys in line order, and the hint on the last line's node. The sort works on the keys'
// first characters, held together, and reads a whole key only when both go on past them. The
// entries borrow their texts, and their nodes are taken in list order, so that a walk of the
// list goes through memory in order too.
//
// Each run of byte-equal keys is marked on the way: its first node is given the node after the
// run. Only byte-equal keys are one run, since keys that sort as equal may still match a name
// differently. The words tell most keys apart, or equal, without a look at their bytes, which
// lie all over memory when the lines came in no order.
void ConfigStore::placeInKeyOrder(const LoadedLines& lines) {
    std::vector<RankedLine> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const KeyRank rank = keyRank(lines[i].key);
        order[i] = {rank.words, static_cast<std::uint32_t>(i), rank.end, lines[i].key[0]};
    }
    sortByMergingRuns(order, KeysInOrder{lines});
    // The lines are read in key order, all over a table larger than the cache when they came
    // in no order: each is asked for some lines before it is read, so the waits overlap.
    constexpr std::size_t kAhead = 16;
    ConfigEntry* run = nullptr;  // the first node of the run the last node belongs to
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + kAhead < order.size()) __builtin_prefetch(&lines[order[i + kAhead].line]);
        const RankedLine& r = order[i];
        if (r.line + 1 == order.size()) insertHint_ = endMarker_;
        ConfigEntry* node = endMarker_;
        appendNode(ConfigEntry(lines[r.line].key, lines[r.line].value, r.lead, ConfigEntry::Borrowed{}));
        const bool sameKey = run != nullptr && r.words == order[i - 1].words &&
                             ((r.end == KeyEnd::Whole && order[i - 1].end == KeyEnd::Whole) ||
                              std::strcmp(node->key(), run->key()) == 0);
        if (sameKey) continue;
        if (run != nullptr) run->nextKey_ = node;
        run = node;
    }
    if (run != nullptr) run->nextKey_ = endMarker_;
    count_ += order.size();
    runsKnown_ = true;
}

// Puts record in entry's node and moves entry's contents to a new node right behind it, since
// the list has no back links. Positions held on entry's node now designate the new entry.
void ConfigStore::insertBefore(ConfigEntry* entry, ConfigEntry&& record) {
    runsKnown_ = false;
    ConfigEntry* moved = newNode();
    moved->next_ = entry->next_;
    moved->takeTexts(*entry);
    entry->takeTexts(record);
    entry->next_ = moved;
}

ConfigStore& ConfigStore::insert(ConfigEntry record) {
    insertEntry(std::move(record));
    return *this;
}

// Inserts at the record's place and gives the node that holds it: behind the entries whose keys
// sort at or before its key, before the first whose key sorts after it.
ConfigEntry* ConfigStore::insertEntry(ConfigEntry&& record) {
    runsKnown_ = false;
    ++count_;
    if (flags_ & KeepInsertionOrder) {
        ConfigEntry* place = endMarker_;
        appendNode(std::move(record));
        return place;
    }
    return indexIsCurrent() ? insertByIndex(std::move(record)) : insertByWalk(std::move(record));
}

ConfigEntry* ConfigStore::insertByWalk(ConfigEntry&& record) {
    ConfigEntry* start = head_;
    if (insertHint_ != nullptr && compareKeys(insertHint_->key(), record.key()) <= 0) start = insertHint_;
    for (ConfigEntry* entry = start; entry != endMarker_; entry = entry->next_) {
        if (compareKeys(entry->key(), record.key()) > 0) {
            insertBefore(entry, std::move(record));
            return insertHint_ = entry;
        }
    }
    ConfigEntry* place = endMarker_;
    appendNode(std::move(record));
    return insertHint_ = place;
}

// The first entry whose key sorts after the record's follows the last node of the greatest key
// at or before it, or is the head when there is none.
ConfigEntry* ConfigStore::insertByIndex(ConfigEntry&& record) {
    auto& lastOfKey = index_->lastOfKey;
    std::string key = record.key();
    auto after = lastOfKey.upper_bound(key);
    ConfigEntry* entry = after == lastOfKey.begin() ? head_ : std::prev(after)->second->next_;
    if (entry == endMarker_) {
        appendNode(std::move(record));
    } else {
        insertBefore(entry, std::move(record));
        // entry's old contents, the first of the next key, moved to the node behind it.
        if (after->second == entry) after->second = entry->next_;
    }
    if (after != lastOfKey.begin() && !lastOfKey.key_comp()(std::prev(after)->first, key))
        std::prev(after)->second = entry;  // the key is filed already: its last node is now entry
    else
        lastOfKey.emplace_hint(after, std::move(key), entry);
    index_->hint = insertHint_ = entry;
    return entry;
}

bool ConfigStore::indexIsCurrent() const { return index_ != nullptr && index_->hint == insertHint_; }

// Files every node under its key; a list out of key order (an entry appended at the end) gets no
// index and keeps the walk.
void ConfigStore::buildIndex() {
    index_.reset();
    auto fresh = std::make_unique<InsertionIndex>();
    ConfigEntry* last = nullptr;
    for (ConfigEntry* entry = head_; entry != endMarker_; last = entry, entry = entry->next_) {
        if (last != nullptr && compareKeys(last->key(), entry->key()) > 0) return;
        fresh->lastOfKey.insert_or_assign(entry->key(), entry);
    }
    // The index stands for the hint from now on: the walk's hint, the last node, is as good.
    insertHint_ = last;
    fresh->hint = last;
    index_ = std::move(fresh);
}

void ConfigStore::append(ConfigEntry record) {
    index_.reset();  // the list may no longer be in key order
    runsKnown_ = false;
    appendNode(std::move(record));
}

void ConfigStore::appendNode(ConfigEntry&& record) {
    ConfigEntry* fresh = newNode();
    endMarker_->takeTexts(record);
    endMarker_->next_ = fresh;
    endMarker_ = fresh;
}

void ConfigStore::clear() {
    for (ConfigEntry* entry = head_; entry != endMarker_;) {
        ConfigEntry* next = entry->next_;
        releaseNode(entry);
        entry = next;
    }
    textBlocks_.clear();  // no entry borrows from them any longer
    textRoom_ = 0;
    head_ = endMarker_;
    count_ = 0;
    resume_ = endMarker_;
    insertHint_ = nullptr;
    index_.reset();
    runsKnown_ = false;
}

}  // namespace tr
