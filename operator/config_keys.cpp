#include "operator/config_keys.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "text/sjis.h"

namespace tr {

namespace {

constexpr std::string_view kAnyProgramsKeys[] = {
    "CMDMAIL", "TRCMDFILE", "NETID", "UPFILE", "UPFMT", "CID", "DELETE", "FHEAD", "MAILHEAD", "MAILEND", "IDLEN",
    "TAKEN",  // the record of taken mail: on or off
};

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }  // ASCII letters only

}  // namespace

std::vector<std::string> programsKeys(const HostProfile& profile) {
    std::vector<std::string> keys{"TAKEN"};
    for (const char* line = profile.keysHelp; *line != '\0';) {
        while (*line == ' ') ++line;
        const char* end = line;
        while (*end != ' ' && *end != '\n' && *end != '\0') ++end;
        if (end > line) keys.emplace_back(line, end);
        line = std::strchr(end, '\n');
        if (line == nullptr) break;
        ++line;
    }
    return keys;
}

bool readsKey(const HostProfile& profile, std::string_view key) {
    const std::vector<std::string> keys = programsKeys(profile);
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool anyProgramReads(std::string_view key) {
    return std::find(std::begin(kAnyProgramsKeys), std::end(kAnyProgramsKeys), key) != std::end(kAnyProgramsKeys);
}

PatternMarks marksOf(const char* pattern) {
    PatternMarks marks;
    const char* mark = std::strpbrk(pattern, " \t#");
    if (mark != nullptr && *mark == '#') {
        marks.hash = mark;
        mark = std::strpbrk(mark, " \t");
    }
    if (mark != nullptr) marks = {mark, nullptr};
    return marks;
}

// The optimal string alignment distance: a swap of two neighbours is one step. Three rows of
// the table are enough; a configuration of 100,000 unknown keys asks for it some million times.
std::size_t keyDistance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::size_t> rows(3 * (m + 1));
    std::size_t* beforeLast = rows.data();
    std::size_t* last = beforeLast + (m + 1);
    std::size_t* row = last + (m + 1);
    for (std::size_t j = 0; j <= m; ++j) last[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + change});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                row[j] = std::min(row[j], beforeLast[j - 2] + 1);
        }
        std::size_t* oldest = beforeLast;
        beforeLast = last;
        last = row;
        row = oldest;
    }
    return last[m];
}

bool withinOneEdit(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    if (a.size() - b.size() > 1) return false;
    std::size_t at = 0;
    while (at < b.size() && folded(a[at]) == folded(b[at])) ++at;
    if (at == b.size()) return true;  // the same, or one letter added at the end
    if (a.size() > b.size()) {        // one letter added at at
        for (std::size_t i = at; i < b.size(); ++i)
            if (folded(a[i + 1]) != folded(b[i])) return false;
        return true;
    }
    // The same length: one letter changed at at, or the two at at swapped.
    std::size_t rest = at + 1;
    if (rest < a.size() && folded(a[at]) == folded(b[rest]) && folded(a[rest]) == folded(b[at])) ++rest;
    for (std::size_t i = rest; i < a.size(); ++i)
        if (folded(a[i]) != folded(b[i])) return false;
    return true;
}

std::string settingAsWritten(std::string_view key, std::string_view value) {
    if (value.find_first_of(" \t=") == std::string_view::npos && !value.starts_with('"'))
        return std::string(key) + "=" + std::string(value);
    return quotedSetting(key, value);
}

std::string quotedSetting(std::string_view key, std::string_view value) {
    std::string line(key);
    line += "=\"";
    // A double-byte character goes whole: its second byte may be a backslash's.
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (isLeadByte(static_cast<unsigned char>(c)) && i + 1 < value.size()) {
            line += c;
            line += value[++i];
            continue;
        }
        if (c == '"' || c == '\\') line += '\\';
        line += c;
    }
    return line += '"';
}

}  // namespace tr
