#include "fuzz/fuzz_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "config/field_splitter.h"
#include "mail/cancel_list.h"
#include "mail/mail_log_format.h"
#include "driver/run_driver.h"
#include "hosts/pattern_format.h"
#include "hosts/profiles.h"
#include "text/byte_search.h"
#include "text/sjis.h"
#include "text/text_file.h"
#include "text/wildcard.h"

namespace tr::fuzz {

namespace {

[[noreturn]] void broken(const char* property, const std::string& detail = "") {
    std::fprintf(stderr, "property broken: %s %s\n", property, detail.c_str());
    std::abort();
}

void require(bool holds, const char* property, const std::string& detail = "") {
    if (!holds) broken(property, detail);
}

// One scratch directory for the whole fuzzing process.
const std::string& scratch() {
    static const std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "trfuzz.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) broken("scratch directory");
        return pattern;
    }();
    return dir;
}

void writeBytes(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) broken("write", path);
}

std::string readBytes(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

bool isPlain(const char* pattern) {
    for (const char* p = pattern; *p != '\0'; p += charWidth(p))
        if (*p == '*' || *p == '?' || *p == '\\') return false;
    return true;
}

// The matcher as plainly as it can be written: one character at a time, no shortcuts.
bool referenceMatch(const char* t, const char* p) {
    auto same = [](const char* a, const char* b, std::size_t& width) {
        width = charWidth(a);
        return *b != '\0' && charWidth(b) == width && std::memcmp(a, b, width) == 0;
    };
    std::size_t width;
    while (*t != '\0' && *p != '\0') {
        if (*p == '*') {
            while (*p == '*' || *p == '?') ++p;
            if (*p == '\\') ++p;
            if (*p == '\0') return true;
            while (*t != '\0' && *t != *p) t += charWidth(t);
            if (*t == '\0' || !same(t, p, width)) return false;
        } else if (*p == '?') {
            t += charWidth(t);
            ++p;
            continue;
        } else {
            if (*p == '\\') ++p;
            if (!same(t, p, width)) return false;
        }
        t += width;
        p += width;
    }
    while (*p == '*') ++p;
    return *t == '\0' && *p == '\0';
}

}  // namespace

void checkWildcardMatch(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t cut = bytes.find('\0');
    std::string text = bytes.substr(0, cut);
    std::string pattern = cut == std::string::npos ? "" : bytes.substr(cut + 1);
    pattern = pattern.c_str();
    bool matched = wildcardMatch(text.c_str(), pattern.c_str());
    require(matched == referenceMatch(text.c_str(), pattern.c_str()), "matcher agrees with the plain model");
    // The cancel list finds plain IDs by equality; that must be what the matcher says too.
    if (isPlain(pattern.c_str())) require(matched == (text == pattern), "plain pattern is equality");
    if (pattern.find_first_not_of('*') == std::string::npos && !pattern.empty())
        require(matched, "stars match everything");
    // Patterns kept for a run have their star runs collapsed: it must not change a single answer.
    const std::string collapsed = collapseStarRuns(pattern.c_str());
    require(wildcardMatch(text.c_str(), collapsed.c_str()) == matched, "a run of stars matches as one star",
            pattern + " -> " + collapsed);
    require(referenceMatch(text.c_str(), collapsed.c_str()) == matched, "the model agrees on the collapsed pattern");
    require(collapseStarRuns(collapsed.c_str()) == collapsed && collapsed.size() <= pattern.size(),
            "collapsing is done in one go and only shortens");
    // The compiled pattern on views: one that the input's bytes go on past, and one in which a
    // NUL and the pattern's bytes follow the text, which ends at that NUL.
    const WildcardPattern compiled(pattern);
    require(compiled.matches(std::string_view(bytes).substr(0, text.size())) == matched,
            "the compiled pattern agrees with the plain model", pattern);
    require(compiled.matches(text + '\0' + pattern) == matched, "a text ends at its NUL", pattern);
    require(WildcardPattern(collapsed).matches(text) == matched, "compiled collapsed", collapsed);
    if (matched) require(text.starts_with(compiled.prefix()), "a match begins with the prefix", pattern);
    // A format tests its lines by the pattern's form where it can: it must answer as the matcher.
    const MailPatterns patterns{collapsed.c_str(), collapsed.c_str(), collapsed.c_str(), nullptr};
    const auto format = makePatternFormat(patterns, {IdLine::Header, 0, 0, 0});
    require(format->isMailHeader(text.c_str()) == matched && format->isMailEnd(text.c_str()) == matched,
            "a format answers as the matcher", pattern);
    // The scan passes over lines that lack the pattern's required text.
    if (matched) require(text.find(requiredText(pattern.c_str())) != std::string::npos, "a match holds the required text");

    // The cancel list, with its index, finds what a walk over the CID values in order finds.
    ConfigStore store("", KeepInsertionOrder, '&');
    for (std::size_t at = cut; at != std::string::npos && at < bytes.size();) {
        std::size_t next = bytes.find('\0', at + 1);
        std::string value = bytes.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        store.addEntry("CID", value.c_str());
        at = next;
    }
    const std::string id = text.substr(0, kSenderIdMax);
    const char* expected = nullptr;
    if (id.find('/') != std::string::npos) expected = "/";
    for (const char* v = store.findFirst("CID", nullptr); expected == nullptr && v != nullptr; v = store.findNext(nullptr))
        if (wildcardMatch(id.c_str(), v)) expected = v;
    const char* got = CancelList(store).cancelledBy(id.c_str());
    require((got == nullptr) == (expected == nullptr) && (got == nullptr || std::strcmp(got, expected) == 0),
            "cancel list finds the first match");
}

void checkFieldSplitter(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return;
    const unsigned options = data[0] & 0x1F;
    const char delimiters[3] = {static_cast<char>(data[1]), static_cast<char>(data[2]), '\0'};
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    FieldSplitter splitter(text.c_str(), options);
    std::size_t fields = 0;
    while (splitter.nextField(delimiters) != nullptr)
        require(++fields <= text.size() + 1, "splitter ends");
    require(splitter.rest() == nullptr, "finished splitter has no rest");
    // A one-byte delimiter is found by a scan of its own, which must cut as the scan for any
    // set does: the same byte given twice is that set, unless it is a lead byte (the two are
    // then one double-byte character). The delimiter changes from field to field as the
    // input's bits say, so the scan must follow each change.
    FieldSplitter oneByte(text.c_str(), options), anySet(text.c_str(), options);
    for (std::size_t i = 0;; ++i) {
        const char d = delimiters[(data[1] >> (i % 8)) & 1];
        const char twice[3] = {d, isLeadByte(static_cast<unsigned char>(d)) ? '\0' : d, '\0'};
        const char* got = oneByte.nextField(d);
        const char* expected = anySet.nextField(twice);
        require((got == nullptr) == (expected == nullptr), "the one-byte scan ends where any set's does");
        if (got == nullptr) break;
        require(std::strcmp(got, expected) == 0 && oneByte.lastFieldUnquoted() == anySet.lastFieldUnquoted(),
                "the one-byte scan cuts as any set's", got);
    }
}

void checkConfigLoad(const std::uint8_t* data, std::size_t size) {
    const std::string path = scratch() + "/fuzz.cfg";
    writeBytes(path, data, size);
    ConfigStore sorted(path.c_str(), LoadOnCreate, '&');
    ConfigStore inFileOrder(path.c_str(), LoadOnCreate | KeepInsertionOrder, '&');
    require(sorted.errorFlags() == 0 && inFileOrder.errorFlags() == 0, "config loads");
    std::vector<std::pair<std::string, std::string>> expected, got;
    for (const char* v = inFileOrder.findFirst("*", nullptr); v != nullptr; v = inFileOrder.findNext(nullptr))
        expected.emplace_back(inFileOrder.foundKey(), v);
    for (const char* v = sorted.findFirst("*", nullptr); v != nullptr; v = sorted.findNext(nullptr))
        got.emplace_back(sorted.foundKey(), v);
    // The sorted store must be the file's entries in a stable sort by key.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return compareKeys(a.first.c_str(), b.first.c_str()) < 0; });
    require(got == expected, "sorted store is a stable sort of the file");
    require(sorted.count() == got.size(), "count");
    // A walk for a name gives the entries whose keys match it, in list order, however it passes
    // the others by; also once an entry is added.
    auto walkGives = [](ConfigStore& store, const std::vector<std::pair<std::string, std::string>>& list,
                        const std::string& name) {
        std::vector<std::string> walked, matching;
        for (const char* v = store.findFirst(name.c_str(), nullptr); v != nullptr; v = store.findNext(nullptr))
            walked.emplace_back(v);
        for (const auto& [key, value] : list)
            if (wildcardMatch(key.c_str(), name.c_str())) matching.push_back(value);
        require(walked == matching, "a walk finds the matching entries in order", name);
    };
    for (std::size_t i = 0; i < got.size() && i < 8; ++i) {
        walkGives(sorted, got, got[i].first);
        walkGives(sorted, got, got[i].first.substr(0, 1) + "*");
    }
    if (!got.empty()) {
        sorted.addEntry(got[0].first.c_str(), "added");
        std::vector<std::pair<std::string, std::string>> now;
        for (const char* v = sorted.findFirst("*", nullptr); v != nullptr; v = sorted.findNext(nullptr))
            now.emplace_back(sorted.foundKey(), v);
        walkGives(sorted, now, got[0].first);
    }
}

namespace {

// A clue the text holds somewhere, up to three bytes, without CR or LF, which no line holds.
std::string clueFor(const std::string& raw, std::size_t seed) {
    if (raw.empty()) return "x";
    std::string clue = raw.substr(seed * 7 % raw.size(), 1 + seed % 3);
    std::replace(clue.begin(), clue.end(), '\r', 'x');
    std::replace(clue.begin(), clue.end(), '\n', 'x');
    return clue;
}

// The reader's model: CR bytes vanish, Ctrl-Z ends the text, then fgets pieces.
std::vector<std::string> modelPieces(const std::string& raw, int bufferSize) {
    std::string text;
    for (char c : raw) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
    }
    std::vector<std::string> model;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(bufferSize - 1), text.size() - at);
        std::size_t newline = text.find('\n', at);
        if (newline != std::string::npos && newline < at + take) take = newline - at + 1;
        model.push_back(text.substr(at, take));
        at += take;
    }
    return model;
}

const std::string& readerPath() {
    static const std::string path = scratch() + "/fuzz.txt";
    return path;
}

}  // namespace

namespace {

// Reads raw as the model says, in pieces of bufferSize: copied as fgets does, and as views.
void checkReading(const std::string& raw, int bufferSize) {
    const std::vector<std::string> model = modelPieces(raw, bufferSize);
    const auto room = static_cast<std::size_t>(bufferSize - 1);
    TextStream file;
    require(file.open(readerPath().c_str(), "rt"), "reader opens");
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    std::size_t i = 0, length = 0;
    for (; file.getLine(buffer.data(), buffer.size(), length); ++i) {
        require(i < model.size(), "reader gives no extra line");
        require(std::string(buffer.data(), length) == model[i], "reader line", model[i]);
    }
    require(i == model.size(), "reader reads every line");
    // A piece as a view is the piece less its newline, its text up to its first NUL byte, also
    // between pieces copied, and the lines ended are counted once.
    TextStream views;
    require(views.open(readerPath().c_str(), "rt"), "reader opens");
    LinePiece piece;
    long long lines = 0;
    for (i = 0; i < model.size(); ++i) {
        const bool ended = model[i].back() == '\n';
        lines += ended ? 1 : 0;
        if (i % 3 == 2) {
            require(views.getLine(buffer.data(), buffer.size(), length), "a piece copied between views", model[i]);
        } else {
            require(views.readLine(room, piece), "a piece read as a view", model[i]);
            const std::string bytes = model[i].substr(0, model[i].size() - (ended ? 1 : 0));
            require(std::string(piece.text.data(), piece.length) == bytes && piece.ended == ended, "a piece's bytes",
                    model[i]);
            require(piece.text == bytes.substr(0, bytes.find('\0')), "a piece's text", model[i]);
        }
        require(views.linesEnded() == lines, "lines counted");
    }
    require(!views.readLine(room, piece), "nothing at the end");
}

}  // namespace

void checkTextReader(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const int bufferSize = 2 + data[0] % 64;
    std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    writeBytes(readerPath(), raw.data(), raw.size());
    // With the widest steps the processor has and with the narrower ones.
    for (bool wide : {true, false}) {
        const bool before = useWideSteps(wide);
        checkReading(raw, bufferSize);
        useWideSteps(before);
    }
    checkSkippingReader(raw, bufferSize, clueFor(raw, size));
}

namespace {

// A reader that skips before each read meets the model's pieces in order, with their line
// numbers, and misses none that holds the clue.
void checkSkipping(const std::string& raw, int bufferSize, const std::string& clue) {
    const std::vector<std::string> model = modelPieces(raw, bufferSize);
    std::vector<long long> lineOf(model.size());
    for (std::size_t i = 0, line = 1; i < model.size(); ++i) {
        lineOf[i] = static_cast<long long>(line);
        if (model[i].back() == '\n') ++line;
    }
    writeBytes(readerPath(), raw.data(), raw.size());
    TextStream file;
    require(file.open(readerPath().c_str(), "rt"), "reader opens");
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    std::size_t next = 0, length = 0;
    for (;;) {
        file.skipLinesWithout(clue, static_cast<std::size_t>(bufferSize - 1));
        const long long line = file.linesEnded() + 1;
        if (!file.getLine(buffer.data(), buffer.size(), length)) break;
        const std::string piece(buffer.data(), length);
        for (; next < model.size() && (model[next] != piece || lineOf[next] != line); ++next)
            require(model[next].find(clue) == std::string::npos, "skipped piece lacks the clue", model[next]);
        require(next < model.size(), "skipping reader meets the model's pieces in order", piece);
        ++next;
    }
    for (; next < model.size(); ++next)
        require(model[next].find(clue) == std::string::npos, "skipped piece lacks the clue", model[next]);
}

}  // namespace

void checkSkippingReader(const std::string& raw, int bufferSize, const std::string& clue) {
    checkSkipping(raw, bufferSize, clue);
}

namespace {

// The host's format with its clues hidden, so that the scan tests every line.
class EveryLineTested : public MailLogFormat {
public:
    explicit EveryLineTested(std::unique_ptr<MailLogFormat> format)
        : MailLogFormat(format->headShape()), format_(std::move(format)) {}
    bool isMailHeader(std::string_view line) const override { return format_->isMailHeader(line); }
    bool isMarkLine(std::string_view line) const override { return format_->isMarkLine(line); }
    bool isMailEnd(std::string_view line) const override { return format_->isMailEnd(line); }

private:
    std::unique_ptr<MailLogFormat> format_;
};

template <const HostProfile& profile>
std::unique_ptr<MailLogFormat> makeEveryLineTested(ConfigStore& store, std::string& error) {
    std::unique_ptr<MailLogFormat> format = profile.makeFormat(store, error);
    return format ? std::make_unique<EveryLineTested>(std::move(format)) : nullptr;
}

// Made at its first use, once every profile is.
template <const HostProfile& profile>
const HostProfile* everyLineTested() {
    static const HostProfile tested = {profile.bannerLine, profile.programName, profile.command, profile.version,
                                       profile.keysHelp, makeEveryLineTested<profile>};
    return &tested;
}

struct Host {
    const HostProfile* profile;
    const char* patterns;
    const HostProfile* (*testingEveryLine)();
};

struct RunResult {
    int status;
    std::string printed;
    std::string notes;  // standard error, not compared
    bool operator==(const RunResult& other) const { return status == other.status && printed == other.printed; }
};

RunResult runOnce(const HostProfile& profile, const std::string& config, bool dryRun) {
    char* output = nullptr;
    std::size_t outputSize = 0;
    std::FILE* out = open_memstream(&output, &outputSize);
    char* warnings = nullptr;  // what the operator would be told beside the output; not checked
    std::size_t warningsSize = 0;
    std::FILE* err = open_memstream(&warnings, &warningsSize);
    std::string name = "fuzz", option = "--dry-run", path = config;
    char* argv[] = {name.data(), dryRun ? option.data() : path.data(), path.data(), nullptr};
    if (!dryRun) argv[2] = nullptr;
    int status = runDriver(dryRun ? 3 : 2, argv, profile, out, err);
    std::fclose(out);
    std::fclose(err);
    RunResult result{status, std::string(output, outputSize), std::string(warnings, warningsSize)};
    std::free(warnings);
    std::free(output);
    return result;
}

// The examples' patterns, so that the examples make good seeds.
const Host kHosts[] = {
    {&kTrcmdktProfile, "FHEAD=\"\x81\xA1No.*\"\nIDLEN=8\nMAILHEAD=\"\x8C\x8F\x96\xBC: THORNREACH*\"\n"
                       "MAILEND=\"*(END)\"\n", everyLineTested<kTrcmdktProfile>},
    {&kTrcmdnifProfile, "", everyLineTested<kTrcmdnifProfile>},
    {&kTrcmdvsProfile, "FHEAD=\"No.*From *\"\nMAILHEAD=\"Subject: THORNREACH*\"\nMAILEND=\"--- end of mail ---\"\n",
     everyLineTested<kTrcmdvsProfile>},
    {&kTrcmdbmProfile, "FHEAD=\"=== MAIL *\"\nMAILHEAD=\"*[THORNREACH]\"\nMAILEND=\"=== END OF MAIL ===\"\n",
     everyLineTested<kTrcmdbmProfile>},
};

bool foldedEquals(const std::string& line, const char* text) {
    return line.size() == std::strlen(text) && strncasecmp(line.c_str(), text, line.size()) == 0;
}

bool foldedBegins(const std::string& line, const char* text) {
    return line.size() >= std::strlen(text) && strncasecmp(line.c_str(), text, std::strlen(text)) == 0;
}

// The command file holds only whole blocks whose bodies forge nothing; gives the block count.
std::size_t checkBlocks(const std::string& file) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = file.find("\r\n", at);
        require(end != std::string::npos, "every line ends in CR LF");
        lines.push_back(file.substr(at, end - at));
        at = end + 2;
    }
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < lines.size();) {
        require(lines[i] == "Start.FL.Command", "block opens", lines[i]);
        require(i + 2 < lines.size() && lines[i + 1].rfind("SenderNetID:", 0) == 0 &&
                    lines[i + 2].rfind("UpFile:", 0) == 0,
                "block header lines");
        bool parameterOpen = false;
        for (i += 3;; ++i) {
            require(i < lines.size(), "block closes");
            const std::string& line = lines[i];
            if (line == "End.FL.Command") break;
            require(!foldedEquals(line, "Start.FL.Command") && !foldedEquals(line, "End.FL.Command") &&
                        !foldedBegins(line, "SenderNetID:") && !foldedBegins(line, "UpFile:"),
                    "no forged marker in a body", line);
            if (foldedEquals(line, "Start.Parameter")) parameterOpen = true;
            else if (foldedEquals(line, "End.Parameter")) {
                require(parameterOpen, "End.Parameter only closes an open section");
                parameterOpen = false;
            }
        }
        require(!parameterOpen, "parameter section closed");
        ++i;
        ++blocks;
    }
    return blocks;
}

}  // namespace

void checkWholeRun(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return;
    const Host& host = kHosts[data[0] % 4];
    const std::string dir = scratch();
    const std::string capture = dir + "/mail.log", commands = dir + "/cmd.txt", config = dir + "/run.cfg";
    writeBytes(capture, data + 1, size - 1);
    std::remove(commands.c_str());
    std::remove((commands + ".taken").c_str());
    const std::string settings = "CMDMAIL=" + capture + "\nTRCMDFILE=" + commands +
                                 "\nNETID=N\nUPFILE=U\nUPFMT=F\nCID=TR000666\nCID=GAA9*\nCID=VS0666??\nCID=BM000666\nCID=X*\nDELETE=" + capture + "\n" +
                                 host.patterns;
    writeBytes(config, settings.data(), settings.size());

    // The scan passes over lines by the format's clues; one that tests every line must tell the
    // same of every mail and write the same blocks.
    const RunResult dry = runOnce(*host.profile, config, true);
    require(dry == runOnce(*host.testingEveryLine(), config, true), "dry run as if every line were tested", dry.printed);
    const RunResult everyLine = runOnce(*host.testingEveryLine(), config, false);
    const std::string everyLineCommands = readBytes(commands);
    writeBytes(capture, data + 1, size - 1);
    std::remove(commands.c_str());
    std::remove((commands + ".taken").c_str());
    const auto [status, printed, notes] = runOnce(*host.profile, config, false);
    require(RunResult{status, printed, {}} == everyLine && readBytes(commands) == everyLineCommands,
            "run as if every line were tested", printed);

    // Text behind a Ctrl-Z is a capture that was not read to its end: nothing kept, nothing deleted.
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t ctrlZ = bytes.find('\x1A');
    if (ctrlZ != std::string_view::npos && bytes.find_first_not_of('\x1A', ctrlZ) != std::string_view::npos) {
        require(status == 1 && printed.ends_with("Can't Read CommandMail!\n"), "text behind a Ctrl-Z stops", printed);
        require(readBytes(commands).empty(), "a stopped run leaves no block");
        require(access(capture.c_str(), F_OK) == 0, "capture kept after a stop");
        return;
    }
    require(status == 0, "run completes", printed);
    long commandCount = -1, cancelCount = -1;
    std::size_t at = printed.find("Command:");
    require(at != std::string::npos && std::sscanf(printed.c_str() + at, "Command:%ld\nCancel:%ld", &commandCount, &cancelCount) == 2,
            "summary printed", printed);
    std::size_t blocks = checkBlocks(readBytes(commands));
    // Only a whole mail is counted, and each has its block.
    require(blocks == static_cast<std::size_t>(commandCount), "one block per command", printed);
    // A capture with text but no header line, or with mails but no command mail, is kept: its
    // patterns may be wrong; so is one that ends inside a command mail, taken once it is whole.
    require(access(capture.c_str(), F_OK) != 0 || notes.find("is a mail's header line") != std::string::npos ||
                notes.find("kept: no mail of it is a command mail") != std::string::npos ||
                notes.find("kept: the configuration is doubtful") != std::string::npos ||
                notes.find("kept: it ends inside a command mail") != std::string::npos,
            "capture deleted after a whole run", notes);
}

}  // namespace tr::fuzz
