// The configuration's keys as the checks see them: which keys a program reads, which keys any of
// the four programs reads, how far apart two key names are, and the file's lines one at a time
// with their numbers, cut as the store's load cuts them. Nothing here warns or changes anything.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_store.h"
#include "config/field_splitter.h"
#include "mail/host_profile.h"
#include "text/text_stream.h"

namespace tr {

// The keys this program reads: the first word of each line of its help's key list, and TAKEN,
// the record's key, which every program reads.
std::vector<std::string> programsKeys(const HostProfile& profile);
bool readsKey(const HostProfile& profile, std::string_view key);
// Whether one of the four programs reads key; letter case counts, as it does for the store.
bool anyProgramReads(std::string_view key);

// The edits that turn a into b, letter case aside: a letter changed, added or dropped, or two
// neighbours swapped, each one edit.
// Whether a and b, letters compared without case, are the same or one edit apart: a letter
// changed, added or dropped, or two neighbours swapped. One pass, nothing allocated.
bool withinOneEdit(std::string_view a, std::string_view b);
std::size_t keyDistance(std::string_view a, std::string_view b);

// Whether the entry's key is key, byte for byte. From the end: neighbours in key order share
// their beginnings.
inline bool hasKey(const ConfigEntry& entry, std::string_view key) {
    if (entry.keyLength() != key.size()) return false;
    for (std::size_t i = key.size(); i-- > 0;)
        if (entry.key()[i] != key[i]) return false;
    return true;
}

// Hands visit the value of each entry whose key is key, in list order. In a store in key order
// only the entries of that key are looked at, so a check of every CID value costs nothing for
// the other lines of a long configuration.
template <typename Visit>
void forEachValueOf(const ConfigStore& store, const char* key, Visit visit) {
    const std::string_view name(key);
    for (const ConfigEntry& entry : store.keyRange(key))
        if (hasKey(entry, name)) visit(entry.value());
}

// Where a cancel pattern holds its first blank or tab, and, when it holds none, its first "#";
// null for none. A blank or a tab makes a pattern that cancels nobody, whatever else it holds.
struct PatternMarks {
    const char* blank = nullptr;
    const char* hash = nullptr;
};
PatternMarks marksOf(const char* pattern);

// KEY=value as a line of the configuration would give it: the value quoted, its quotes and
// backslashes escaped, when it holds a blank, a tab or "=", or begins with a quote.
std::string settingAsWritten(std::string_view key, std::string_view value);
// KEY="value", quoted whatever it holds, for a line the operator is to copy.
std::string quotedSetting(std::string_view key, std::string_view value);

struct ConfigLine {
    long number;
    std::string_view key;
    const char* value;
};

// Hands each line that holds a key to visit, cut as the store's load cuts it, one at a time so
// that a long cancel list is never held twice; false when the file cannot be read.
template <typename Visit>
bool forEachConfigLine(const char* path, Visit visit) {
    TextStream stream;
    if (path == nullptr || !stream.open(path, "rt")) return false;
    FieldSplitter splitter("", Quotes | RemoveBlanks);
    std::string text;
    long number = 0;
    LinePiece piece;
    for (bool more = true; more;) {
        text.clear();
        bool ended = false;
        while (!ended && (more = stream.readLine(64 * 1024, piece))) {
            text.append(piece.text.data(), piece.length);
            ended = piece.ended;
        }
        if (!more && text.empty()) break;
        ++number;
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        splitter.splitInPlace(text.data());
        const char* key = splitter.nextField('=');
        const char* value = splitter.nextField('=');
        visit(ConfigLine{number, key != nullptr ? key : "", value != nullptr ? value : ""});
    }
    return !stream.failed();
}

}  // namespace tr
