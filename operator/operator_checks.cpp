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
// - After the scan, a command mail counts whatever became of it (taken, cancelled, taken
//   before, left for a later run): a run again over mails taken before is a right run. A
//   capture that holds no mark or end line either holds no mail (an empty one, a screen that
//   says there is none), so only one that does draws "check FHEAD"; and chat alone under
//   trcmdnif, whose patterns are its own, is a turn without orders, nothing to tell.
#include "operator/operator_checks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "mail/mail_log_format.h"
#include "operator/config_keys.h"
#include "operator/setup_warnings.h"
#include "platform/platform.h"
#include "text/encoding_sniff.h"
#include "text/text_stream.h"

namespace tr {

namespace {

constexpr const char* kRepeatableKeys[] = {"CID", "DELETE"};
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

bool inList(std::string_view key, const auto& list) {
    return std::any_of(std::begin(list), std::end(list), [&](const char* known) { return key == known; });
}

// The known key that key is most likely a misspelling of; empty when none is close.
std::string closestKey(std::string_view key, const std::vector<std::string>& known) {
    const std::size_t allowed = key.size() <= 3 ? 1 : 2;
    std::string best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string& candidate : known) {
        const std::size_t apart = key.size() > candidate.size() ? key.size() - candidate.size() : candidate.size() - key.size();
        if (apart > allowed) continue;  // farther apart than any slip, and cheap to tell
        const std::size_t distance = keyDistance(key, candidate);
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
        if (anyProgramReads(key)) {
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
// long its cancel list, then costs a look at the entries of each key this program reads and no
// second read of its file: with 200,000 CID lines no difference from a run without the check
// showed in eleven alternated runs at 10 ms resolution (about 60 ms each), where a walk of every
// entry by "*" cost about 10 ms and the second read about 25 ms.
bool holdsAMistake(ConfigStore& store, const HostProfile& profile) {
    std::size_t linesOfKnownKeys = 0;
    for (const std::string& key : programsKeys(profile)) {
        const bool repeatable = inList(key, kRepeatableKeys);
        std::size_t lines = 0;
        bool mistake = false;
        forEachValueOf(store, key.c_str(), [&](const char* value) {
            if (lines == 0 && key == "IDLEN" && textAfterDigits(value)) mistake = true;
            if (++lines > 1 && !repeatable) mistake = true;
        });
        if (mistake) return true;
        linesOfKnownKeys += lines;
    }
    return linesOfKnownKeys != store.count();  // the rest have keys this program does not read
}

// The patterns that match lines of the capture only once the blanks at their end are cut off,
// with the settings that would match them as they are; false when there are none.
bool warnAboutPaddedLines(const CaptureLook& look, const char* capturePath, ConfigStore& store,
                          const HostProfile& profile, const Notes& notes) {
    if (look.paddedHeaders + look.paddedMarks + look.paddedEnds == 0) return false;
    if (!readsKey(profile, "FHEAD")) {
        notes.say("warning: %s: its lines end in blanks (as a terminal program pads them), which the host's own "
                  "patterns do not allow; take them off before the run",
                  capturePath);
        return true;
    }
    std::string keys, settings;
    const std::pair<const char*, std::int64_t> padded[] = {
        {"FHEAD", look.paddedHeaders}, {"MAILHEAD", look.paddedMarks}, {"MAILEND", look.paddedEnds}};
    int named = 0;
    for (const auto& [key, lines] : padded) {
        const char* pattern = store.findFirst(key, nullptr);
        if (lines == 0 || pattern == nullptr) continue;
        const char* joint = named++ == 0 ? "" : " and ";
        keys += joint;
        keys += settingAsWritten(key, pattern);
        settings += joint;
        settings += patternWithBlanksAfter(key, pattern);
    }
    notes.say("warning: %s: its lines end in blanks (as a terminal program pads them), which %s %s not allow; %s "
              "would match them",
              capturePath, keys.c_str(), named == 1 ? "does" : "do", settings.c_str());
    return true;
}

// The mails of the scan that were command mails, whatever became of them.
std::int64_t commandMailsOf(const ScanCounts& counts) {
    return counts.commands + counts.cancelled + counts.takenBefore + counts.leftForLater;
}

// No line is a mail's header line. Without a mark or an end line either, the capture holds no
// mail (an empty one, a screen that says there is none), and that is no mistake.
void warnWithoutHeaders(const ScanCounts& counts, const char* capturePath, ConfigStore& store,
                        const HostProfile& profile, const Notes& notes) {
    const CaptureLook& look = counts.whole;
    if (counts.lookedAgain && warnAboutPaddedLines(look, capturePath, store, profile, notes)) return;
    if (counts.lookedAgain && look.marks + look.ends == 0) return;
    char found[96] = "";
    if (counts.lookedAgain)
        std::snprintf(found, sizeof found, ", though %lld of its lines %s", static_cast<long long>(look.marks + look.ends),
                      look.marks + look.ends == 1 ? "is a mark or end line" : "are mark or end lines");
    notes.say(readsKey(profile, "FHEAD") ? "warning: no line of the capture is a mail's header line%s; check FHEAD"
                                         : "warning: no line of the capture is a mail's header line%s; is it a "
                                           "capture of this host?",
              found);
}

// Mails, and none a command mail: with patterns of the operator's, a MAILHEAD that matches no
// mark line, or a turn of chat alone; with the host's own, only chat, which is nothing to tell.
void warnWithoutCommandMail(const ScanCounts& counts, const char* capturePath, ConfigStore& store,
                            const HostProfile& profile, const Notes& notes) {
    const char* pattern = store.findFirst("MAILHEAD", nullptr);
    if (!readsKey(profile, "MAILHEAD") || pattern == nullptr) return;
    if (counts.lookedAgain && warnAboutPaddedLines(counts.whole, capturePath, store, profile, notes)) return;
    const std::string markSetting = settingAsWritten("MAILHEAD", pattern);
    const char* mark = markSetting.c_str();
    if (counts.headers == 1)
        notes.say("warning: %s holds 1 mail, not a command mail: no mark line matched %s after its header "
                  "line on line %lld; if MAILHEAD is right, it is chat alone: the capture is not deleted, so remove "
                  "it yourself once read",
                  capturePath, mark, counts.firstHeaderLine);
    else
        notes.say("warning: %s holds %lld mails and no command mail: no mark line matched %s after any of "
                  "their header lines (the first on line %lld); if MAILHEAD is right, they are chat alone: the "
                  "capture is not deleted, so remove it yourself once read",
                  capturePath, static_cast<long long>(counts.headers), mark, counts.firstHeaderLine);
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
    warnAboutValues(store, configPath, notes);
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

void lookAgainIfWanted(ScanCounts& counts, const char* capturePath, long long upTo, const MailLogFormat& format) {
    const bool wanted = counts.headers == 0 || (commandMailsOf(counts) == 0 && counts.notCommand > 0);
    counts.lookedAgain = wanted && lookAgain(capturePath, format, 0, upTo, counts.whole);
}

void warnAfterScan(const ScanCounts& counts, ConfigStore& store, const HostProfile& profile, const char* configPath,
                   const char* capturePath, const char* commandFilePath, const std::vector<DeleteFile>& deleteFiles,
                   const Notes& notes) {
    const std::int64_t commandMails = commandMailsOf(counts);
    const char* capture = capturePath != nullptr ? capturePath : "the capture";
    if (counts.headers == 0)
        warnWithoutHeaders(counts, capture, store, profile, notes);
    else if (commandMails == 0 && counts.notCommand > 0)
        warnWithoutCommandMail(counts, capture, store, profile, notes);
    // An unset IDLEN was named with the configuration already.
    const bool idWidthUnset = readsKey(profile, "IDLEN") && store.findFirst("IDLEN", nullptr) == nullptr;
    if (!idWidthUnset && commandMails > 0 && counts.emptySenderIds == commandMails)
        notes.say(readsKey(profile, "IDLEN")
                      ? "warning: every sender ID is empty, so no CID pattern can tell senders apart; check IDLEN"
                      : "warning: every sender ID is empty, so no CID pattern can tell senders apart");
    warnAboutSenderIds(counts.ids, store, profile, capture, notes);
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
