// Why the checks work as they do:
// - The store keeps keys in key order and forgets their lines, so when its keys show a mistake
//   the configuration is read once more here, line by line with the load's own reader and
//   splitter: each key stands as the store holds it, and each warning can name its line.
// - A key that a program does not read is a mistake only when no program reads it: a key of
//   another host's program (FHEAD in trcmdnif's configuration) is named as such, since one
//   configuration may serve several programs.
// - "did you mean" looks only at the keys this program reads, by letter case and by the optimal
//   string alignment distance (a swap of two neighbours is one step): CDI is CID, CMDMIAL is
//   CMDMAIL.
#include "operator/operator_checks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/field_splitter.h"
#include "mail/mail_log_format.h"
#include "platform/platform.h"
#include "text/encoding_sniff.h"
#include "text/text_stream.h"

namespace tr {

namespace {

constexpr const char* kAnyProgramsKeys[] = {
    "CMDMAIL", "TRCMDFILE", "NETID", "UPFILE", "UPFMT", "CID", "DELETE", "FHEAD", "MAILHEAD", "MAILEND", "IDLEN",
    "TAKEN",  // the record of taken mail: on or off
};
constexpr const char* kRepeatableKeys[] = {"CID", "DELETE"};
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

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

bool inList(std::string_view key, const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* known) { return key == known; });
}

// The keys this program reads: the first word of each line of its help's key list, and the
// record's key.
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

char folded(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Edits (insert, delete, change, swap of neighbours) that turn a into b, letter case aside.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// The known key that key is most likely a misspelling of; empty when none is close.
std::string closestKey(std::string_view key, const std::vector<std::string>& known) {
    const std::size_t allowed = key.size() <= 3 ? 1 : 2;
    std::string best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : known) {
        const std::size_t distance = editDistance(key, candidate);
        if (distance < bestDistance) best = candidate, bestDistance = distance;
    }
    return best;
}

// text as it would be typed into a shell: quoted unless every byte is plain.
std::string shellWord(const char* text) {
    std::string_view word(text);
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._/-+:,@%", c) != nullptr;
    });
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Whether a number's digits are followed by more text; a value with no digit is the format's to
// refuse.
bool textAfterDigits(const char* text) {
    const char* digits = text + (*text == '+' || *text == '-' ? 1 : 0);
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    const char* end = digits;
    while (std::isdigit(static_cast<unsigned char>(*end))) ++end;
    return *end != '\0';
}

void checkIdWidth(const ConfigLine& line, const char* configPath, const Notes& notes) {
    const char* text = line.value;
    if (!textAfterDigits(text)) return;
    notes.say("%s: line %ld: IDLEN=%s is read as %ld", configPath, line.number, text, std::strtol(text, nullptr, 10));
}

// Sets byteOrderMark when the first line's key began with one, which was then named; false when
// the file cannot be read. A file that is no configuration at all (a capture named by mistake)
// would give a line for each of its lines, so the key warnings stop after the first few.
bool checkKeys(const char* configPath, const HostProfile& profile, const Notes& notes, bool& byteOrderMark) {
    constexpr long kKeyWarningsShown = 20;
    const std::vector<std::string> known = programsKeys(profile);
    std::vector<std::pair<std::string, long>> counted;  // keys that count once, and their line
    long keyWarnings = 0;
    const auto shown = [&] { return ++keyWarnings <= kKeyWarningsShown; };
    const bool read = forEachConfigLine(configPath, [&](const ConfigLine& line) {
        const std::string_view key = line.key;
        const std::string keyText(key);
        if (key.empty()) return;
        if (line.number == 1 && key.starts_with(kByteOrderMark)) {
            byteOrderMark = true;
            notes.say("%s: line 1: a UTF-8 byte order mark stands before the key %s, which is therefore not read; "
                      "save the file as Shift-JIS without it",
                      configPath, keyText.c_str() + 3);
            return;
        }
        if (std::find(known.begin(), known.end(), key) != known.end()) {
            if (key == "IDLEN" && counted.end() == std::find_if(counted.begin(), counted.end(),
                                                                [](const auto& c) { return c.first == "IDLEN"; }))
                checkIdWidth(line, configPath, notes);
            if (inList(key, kRepeatableKeys)) return;
            auto first = std::find_if(counted.begin(), counted.end(), [&](const auto& c) { return c.first == key; });
            if (first == counted.end())
                counted.emplace_back(key, line.number);
            else if (shown())
                notes.say("%s: line %ld: %s is given again; only line %ld counts", configPath, line.number,
                          keyText.c_str(), first->second);
            return;
        }
        if (inList(key, kAnyProgramsKeys)) {
            if (shown())
                notes.say("%s: line %ld: %s is not read by %s (another host's program reads it)", configPath,
                          line.number, keyText.c_str(), profile.command);
            return;
        }
        if (!shown()) return;
        const std::string near = closestKey(key, known);
        if (near.empty())
            notes.say("%s: line %ld: unknown key %s", configPath, line.number, keyText.c_str());
        else
            notes.say("%s: line %ld: unknown key %s; did you mean %s?", configPath, line.number, keyText.c_str(),
                      near.c_str());
    });
    if (keyWarnings > kKeyWarningsShown)
        notes.say("%s: %ld more lines with a key that is unknown, another host's or given again are not shown",
                  configPath, keyWarnings - kKeyWarningsShown);
    return read;
}

// Whether the loaded store shows anything checkKeys would name. A right configuration, however
// long its cancel list, then costs a walk of each key this program reads and no second read of
// its file: with 200,000 CID lines no difference from a run without the check showed in eleven
// alternated runs at 10 ms resolution (about 60 ms each), where a walk of every entry by "*"
// cost about 10 ms and the second read about 25 ms.
bool holdsAMistake(ConfigStore& store, const HostProfile& profile) {
    std::size_t linesOfKnownKeys = 0;
    for (const std::string& key : programsKeys(profile)) {
        std::size_t lines = 0;
        for (const char* value = store.findFirst(key.c_str(), nullptr); value != nullptr;
             value = store.findNext(nullptr)) {
            if (lines == 0 && key == "IDLEN" && textAfterDigits(value)) return true;
            if (++lines > 1 && !inList(key, kRepeatableKeys)) return true;
        }
        linesOfKnownKeys += lines;
    }
    return linesOfKnownKeys != store.count();  // the rest have keys this program does not read
}

}  // namespace

void warnIfUtf8(const char* path, const char* what, const Notes& notes) {
    const std::string word = shellWord(path);
    switch (lookAtFile(path)) {
    case Utf8Look::No: return;
    case Utf8Look::Utf8:
        notes.say("%s looks like UTF-8, not Shift-JIS, and is read as it is (%s); convert it first with: "
                  "iconv -f UTF-8 -t CP932 %s > %s.sjis && mv %s.sjis %s",
                  path, what, word.c_str(), word.c_str(), word.c_str(), word.c_str());
        return;
    case Utf8Look::ByteOrderMark:
        notes.say("%s begins with a UTF-8 byte order mark, so it was saved as UTF-8, not Shift-JIS (%s); convert it "
                  "first with: tail -c +4 %s | iconv -f UTF-8 -t CP932 > %s.sjis && mv %s.sjis %s",
                  path, what, word.c_str(), word.c_str(), word.c_str(), word.c_str());
        return;
    }
}

void checkConfiguration(const char* configPath, ConfigStore& store, const HostProfile& profile, const Notes& notes) {
    bool byteOrderMark = false;
    if (holdsAMistake(store, profile)) checkKeys(configPath, profile, notes, byteOrderMark);
    const Utf8Look look = lookAtFile(configPath);
    if (look == Utf8Look::Utf8 || (look == Utf8Look::ByteOrderMark && !byteOrderMark))
        warnIfUtf8(configPath, "its keys and values may not be what they seem", notes);
    if (readsKey(profile, "IDLEN") && store.findFirst("IDLEN", nullptr) == nullptr)
        notes.say("%s: IDLEN is not set, so every sender ID is empty and no CID pattern can cancel a sender; set it "
                  "to the width of the host's sender IDs",
                  configPath);
}

int whyUnreadable(const char* path) {
    TextStream stream;
    errno = 0;
    if (!stream.open(path, "rt")) return errno != 0 ? errno : EIO;
    return EIO;  // it opens now, so it was its reading that failed
}

void explainRefusal(const char* configPath, const std::string& message, const Notes& notes) {
    constexpr std::string_view kNotFound = "Not found ";
    if (message.starts_with(kNotFound)) {
        const std::size_t end = message.find(' ', kNotFound.size());
        const std::string key = message.substr(kNotFound.size(), end - kNotFound.size());
        notes.say("%s: no line sets %s", configPath, key.c_str());
        return;
    }
    if (!message.starts_with("Bad IDLEN")) return;
    bool named = false;  // the first IDLEN line is the one that counts
    forEachConfigLine(configPath, [&](const ConfigLine& line) {
        if (named || line.key != "IDLEN") return;
        named = true;
        notes.say("%s: line %ld: IDLEN=%s is not a width from 0 to %zu", configPath, line.number, line.value,
                  kSenderIdMax);
    });
    if (!named) notes.say("%s: IDLEN is not a width from 0 to %zu", configPath, kSenderIdMax);
}

void warnAfterScan(const ScanCounts& counts, ConfigStore& store, const HostProfile& profile, const char* configPath,
                   const char* commandFilePath, const std::vector<DeleteFile>& deleteFiles, const Notes& notes) {
    const bool patterns = readsKey(profile, "FHEAD");
    if (counts.headers == 0) {
        notes.say(patterns ? "warning: no line of the capture is a mail's header line; check FHEAD"
                           : "warning: no line of the capture is a mail's header line; is it a capture of this host?");
    } else if (counts.commands + counts.cancelled == 0 && counts.notCommand > 0) {
        char headers[64];
        if (counts.headers == 1)
            std::snprintf(headers, sizeof headers, "the header line on line %lld", counts.firstHeaderLine);
        else
            std::snprintf(headers, sizeof headers, "any of the %lld header lines (the first on line %lld)",
                          static_cast<long long>(counts.headers), counts.firstHeaderLine);
        const char* mark = store.findFirst("MAILHEAD", nullptr);
        if (patterns && mark != nullptr)
            notes.say("warning: no mark line matched MAILHEAD=%s after %s; check MAILHEAD", mark, headers);
        else
            notes.say("warning: no subject line began with the title mark after %s", headers);
    }
    // An unset IDLEN was named with the configuration already.
    const bool idWidthUnset = readsKey(profile, "IDLEN") && store.findFirst("IDLEN", nullptr) == nullptr;
    if (!idWidthUnset && counts.commands + counts.cancelled > 0 &&
        counts.emptySenderIds == counts.commands + counts.cancelled)
        notes.say(readsKey(profile, "IDLEN")
                      ? "warning: every sender ID is empty, so no CID pattern can tell senders apart; check IDLEN"
                      : "warning: every sender ID is empty, so no CID pattern can tell senders apart");
    sys::FileInfo commandFile, config;
    const bool haveCommandFile = commandFilePath != nullptr && sys::pathInfo(commandFilePath, commandFile);
    const bool haveConfig = sys::pathInfo(configPath, config);
    for (const DeleteFile& file : deleteFiles) {
        if (!file.present && !file.appeared) continue;
        if (haveCommandFile && file.info.sameFileAs(commandFile))
            notes.say("warning: DELETE=%s names the command file, which no run deletes", file.path);
        if (haveConfig && file.info.sameFileAs(config))
            notes.say("warning: DELETE=%s names the configuration file", file.path);
    }
}

}  // namespace tr
