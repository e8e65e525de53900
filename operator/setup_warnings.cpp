// Why the warnings work as they do:
// - The store is asked first, and the configuration is read again for the lines only when one
//   of its values draws a warning: a right cancel list of any length costs one look at each
//   value and no second read.
// - A cancel pattern is matched against sender IDs, and a sender ID never holds a blank (the
//   formats remove them), so a blank in a pattern, escaped or not, makes a pattern that
//   matches nothing. Text then "#" is a comment that the line's own syntax does not have: the
//   store removes the blanks in front of it and keeps it as part of the value.
// - A relative path is looked up from the folder the program runs in, which under cron is the
//   home folder, never from the configuration's: that is what the lines about paths name.
#include "operator/setup_warnings.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "operator/config_keys.h"
#include "platform/platform.h"

namespace tr {

namespace {

constexpr long kLinesShown = 10;  // of one kind; the rest are counted

// What is wrong with one value of a key, after the setting itself ("holds a blank, ..."); empty
// when nothing is.
using Judge = std::string (*)(const char* value);

std::string cancelSlip(const char* pattern) {
    const PatternMarks marks = marksOf(pattern);
    if (const char* blank = marks.blank) {
        const char* what = *blank == ' ' ? "blank" : "tab";
        return std::string(" holds a ") + what + ", and sender IDs never do (their blanks are removed), so it cancels "
               "nobody; write it without the " + what;
    }
    const char* hash = marks.hash;
    if (hash == nullptr || hash == pattern) return {};
    std::string slip = ": a \"#\" inside a line starts no comment, so all of it is the pattern and ";
    slip.append(pattern, hash);
    return slip + " is not cancelled; put the comment on a line of its own";
}

// Nothing stands at path, as far as the user may ask: a folder that may not be searched could
// hold it. On Windows "*" and "?" are no characters of a name, and asking for one fails anyhow.
bool namesNoFile(const char* path) {
    sys::FileInfo info;
    return !sys::linkInfo(path, info) && errno != EACCES && errno != EPERM;
}

std::string deleteSlip(const char* path) {
    if (std::strpbrk(path, "*?") == nullptr || !namesNoFile(path)) return {};
    return " names no file: DELETE takes a path, not a pattern, so nothing is deleted for it; name each file on a "
           "DELETE line of its own";
}

// Says each value of key that judge finds wrong, with its line of configPath, the first few of
// them, and how many more there are.
void sayWrongValues(ConfigStore& store, const char* configPath, const char* key, Judge judge, const Notes& notes) {
    std::vector<std::string> found;  // from the store, for a configuration that cannot be read again
    long wrong = 0;
    forEachValueOf(store, key, [&](const char* value) {
        std::string slip = judge(value);
        if (slip.empty()) return;
        if (++wrong <= kLinesShown) found.push_back(settingAsWritten(key, value) + slip);
    });
    if (wrong == 0) return;
    long said = 0;
    forEachConfigLine(configPath, [&](const ConfigLine& line) {
        if (line.key != key) return;
        const std::string slip = judge(line.value);
        if (slip.empty() || ++said > kLinesShown) return;
        notes.say("%s: line %ld: %s%s", configPath, line.number, settingAsWritten(key, line.value).c_str(), slip.c_str());
    });
    if (said == 0) {
        for (const std::string& text : found) notes.say("%s: %s", configPath, text.c_str());
        said = wrong;
    }
    if (said > kLinesShown)
        notes.say("%s: %ld more %s lines like these are not shown", configPath, said - kLinesShown, key);
}

const char* orNull(const char* value) { return value != nullptr ? value : "(null)"; }

}  // namespace

void warnAboutCancelPatterns(ConfigStore& store, const char* configPath, const Notes& notes) {
    sayWrongValues(store, configPath, "CID", cancelSlip, notes);
}

void warnAboutDeletePatterns(ConfigStore& store, const char* configPath, const Notes& notes) {
    sayWrongValues(store, configPath, "DELETE", deleteSlip, notes);
}

void warnAboutBlockKeys(ConfigStore& store, const char* configPath, const Notes& notes) {
    if (store.findFirst("NETID", nullptr) == nullptr)
        notes.say("%s: NETID is not set, so every block says SenderNetID:ID/(null); set NETID", configPath);
    const char* upFile = store.findFirst("UPFILE", nullptr);
    const char* upFormat = store.findFirst("UPFMT", nullptr);
    if (upFile != nullptr && upFormat != nullptr) return;
    const char* unset = upFile == nullptr && upFormat == nullptr ? "UPFILE and UPFMT are" : upFile == nullptr ? "UPFILE is" : "UPFMT is";
    notes.say("%s: %s not set, so every block says UpFile:%s/%s; set %s", configPath, unset, orNull(upFile),
              orNull(upFormat), upFile == nullptr && upFormat == nullptr ? "them" : "it");
}

void warnAboutMixedPaths(ConfigStore& store, const char* configPath, const Notes& notes) {
    const char* capture = store.findFirst("CMDMAIL", nullptr);
    const char* commandFile = store.findFirst("TRCMDFILE", nullptr);
    if (capture == nullptr || commandFile == nullptr || *capture == '\0' || *commandFile == '\0') return;
    const bool captureAbsolute = sys::isAbsolutePath(capture);
    if (captureAbsolute == sys::isAbsolutePath(commandFile)) return;
    // A device (/dev/null, a console) is the same from any folder.
    sys::FileInfo device;
    if (sys::pathInfo(captureAbsolute ? capture : commandFile, device) && device.kind == sys::FileKind::CharacterDevice)
        return;
    const std::string captureSetting = settingAsWritten("CMDMAIL", capture);
    const std::string commandSetting = settingAsWritten("TRCMDFILE", commandFile);
    notes.say("%s: %s is %s and %s %s: this run reads %s and appends to %s; give both as absolute paths, as a "
              "relative one follows the folder the program runs in",
              configPath, captureSetting.c_str(), captureAbsolute ? "absolute" : "relative", commandSetting.c_str(),
              captureAbsolute ? "relative" : "absolute", sys::realPath(capture).c_str(),
              sys::realPath(commandFile).c_str());
}

void warnAboutValues(ConfigStore& store, const char* configPath, const Notes& notes) {
    warnAboutCancelPatterns(store, configPath, notes);
    warnAboutBlockKeys(store, configPath, notes);
    warnAboutDeletePatterns(store, configPath, notes);
    warnAboutMixedPaths(store, configPath, notes);
}

void explainNoCapture(const char* configPath, const char* capturePath, int openError, const Notes& notes) {
    if (capturePath == nullptr) {
        notes.say("%s: CMDMAIL is not set", configPath);
        return;
    }
    const std::string setting = settingAsWritten("CMDMAIL", capturePath);
    const char* reason = std::strerror(openError != 0 ? openError : ENOENT);
    if (sys::isAbsolutePath(capturePath)) {
        notes.say("%s: %s: %s (looked for %s in %s)", configPath, setting.c_str(), reason, capturePath,
                  sys::folderOf(capturePath).c_str());
        return;
    }
    const std::string here = sys::currentFolder();
    const std::string configFolder = sys::folderOf(configPath);
    std::string besideConfig;
    if (*capturePath != '\0' && configFolder != here) {
        const std::string there = sys::directoryPrefix(configFolder.c_str()) + capturePath;
        if (sys::fileExists(there.c_str()))
            besideConfig = std::string("; the configuration's folder holds ") + there +
                           ": run the program from there, or make CMDMAIL absolute";
    }
    notes.say("%s: %s: %s (looked for %s in %s, the folder the program runs in, not the configuration's)%s",
              configPath, setting.c_str(), reason, capturePath, here.c_str(), besideConfig.c_str());
}

void tellNewCommandFile(const char* path, const Notes& notes) {
    if (path == nullptr) return;
    notes.say("made a new command file, %s (%s); if the game reads another, set TRCMDFILE to its path",
              sys::realPath(path).c_str(), settingAsWritten("TRCMDFILE", path).c_str());
}

}  // namespace tr
