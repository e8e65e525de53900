/*
 * Builds a synthetic mail capture in one host's layout and the configuration to run on it. One
 * seeded generator, passed by reference to the helpers that draw from it, decides each mail's
 * kind, sender, name and body, so adding or reordering a draw changes the output after it for the
 * same seed. Mails are written up to the size limit; the configuration then names the capture, the
 * command file, the host's patterns and the cancel list. Sender IDs and cancel entries are
 * formatted separately from the same entry numbers, and layouts and patterns repeat the same
 * texts, so each pair must change together.
 */
#include "bench/workload.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace tr::bench {

namespace {

// Shift-JIS pieces, as the hosts' captures hold them.
const char* const kNames[] = {"\x8E\x52\x93\x63\x91\xBE\x98\x59", "\x8D\xB2\x93\xA1\x89\xD4\x8E\x71",
                              "\x97\xE9\x96\xD8\x88\xEA\x98\x59", "\x8D\x82\x8B\xB4\x8E\x9F\x98\x59"};
const char* const kBodyWords[] = {"MOVE", "ATTACK", "BUILD", "TRADE", "DEFEND", "\x96\x6B\x82\xCC\x8D\xD4",
                                  "\x8F\xE9\x95\xC7", "\x95\xC4", "\x82\xE6\x82\xEB\x82\xB5\x82\xAD"};
// A hex escape takes in every hex digit after it, so the text following one must not begin with
// 0-9 or A-F. patterns() and headerFixedPart() spell these bytes again.
constexpr char kKtHeader[] = "\x81\xA1No.";
// This line and kKtOther share their first six bytes, so a matcher must read past those to tell a
// command mail from another.
constexpr char kKtMark[] = "\x8C\x8F\x96\xBC: THORNREACH";
constexpr char kKtOther[] = "\x8C\x8F\x96\xBC: \x83\x49\x83\x74\x89\xEF";
constexpr char kNifSubject[] = "    \x91\xE8\x96\xBC\x81\x46THORNREACH";
constexpr char kNifOther[] = "    \x91\xE8\x96\xBC\x81\x46\x83\x49\x83\x74\x89\xEF";
constexpr char kNifPrompt[] =
    "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  2:\x95\xDB\x91\xB6  3:\x95\xD4\x90\x4D  "
    "4:\x95\xD4\x90\x4D\x81\x7B\x8D\xED\x8F\x9C  5:\x93\x5D\x91\x97  "
    "6:\x93\x5D\x91\x97\x81\x7B\x8D\xED\x8F\x9C  E:\x8F\x49\x97\xB9)";

// Cuts as well as fills: text longer than width loses its tail, which keeps the next field at its
// fixed column.
std::string pad(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

// Owns its file until destruction. The last buffered bytes are written when the destructor closes
// it, so a Writer must go out of scope before its file is read.
class Writer {
public:
    explicit Writer(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) throw std::runtime_error("cannot write " + path);
    }
    ~Writer() {
        if (file_ != nullptr) std::fclose(file_);
    }
    void line(const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), file_);
        std::fwrite("\r\n", 1, 2, file_);
        bytes_ += text.size() + 2;
    }
    std::uint64_t bytes() const { return bytes_; }

private:
    std::FILE* file_;
    std::uint64_t bytes_ = 0;
};

// Every tenth entry up to the share is a pattern that begins with a star.
bool leadingStar(int entry, double share) { return entry % 10 < static_cast<int>(share * 10 + 0.5); }

// A cancelled sender's ID is built to match its entry's CID line in writeWorkload. Without leading
// stars, entry 12 gives TX000012, and entry 13 gives TW0013 and two random digits for TW0013*.
// With a share of 0.2, entry 21 gives TQX00021 for *QX00021*.
std::string senderId(std::mt19937_64& random, bool cancelled, const WorkloadShape& shape) {
    char id[16];
    const int cancelListSize = shape.cancelListSize;
    if (cancelled && cancelListSize > 0) {
        int entry = static_cast<int>(random() % static_cast<unsigned>(cancelListSize));
        // Even entries are plain IDs, odd ones patterns "TW<n>*", some patterns "*QX<n>*".
        if (leadingStar(entry, shape.leadingStarShare))
            std::snprintf(id, sizeof id, "TQX%05d", entry % 100000);
        else if (entry % 2 == 0)
            std::snprintf(id, sizeof id, "TX%06d", entry);
        else
            std::snprintf(id, sizeof id, "TW%04d%02d", entry % 10000, static_cast<int>(random() % 100));
        return id;
    }
    // No cancel entry matches a TR ID: the list holds only TX, TW and *QX forms. An empty list
    // also ends here, which avoids a modulo by zero.
    std::snprintf(id, sizeof id, "TR%06d", static_cast<int>(random() % 1000000));
    return id;
}

// Both bounds are included: 3 and 12 give 3 + random % 10, so 3 to 12 lines. The maximum must not
// be below the minimum.
void body(Writer& out, std::mt19937_64& random, const WorkloadShape& shape) {
    int lines = shape.minBodyLines + static_cast<int>(random() % static_cast<unsigned>(shape.maxBodyLines - shape.minBodyLines + 1));
    bool section = random() % 4 == 0;
    if (section) out.line("Start.Parameter");
    for (int i = 0; i < lines; ++i) {
        std::string text = kBodyWords[random() % 9];
        // The count is drawn once, in the initialiser: 0 to 5 numbers follow the word.
        for (int w = static_cast<int>(random() % 6); w > 0; --w) {
            text += ' ';
            text += std::to_string(random() % 100);
        }
        out.line(text);
    }
    if (section) out.line("End.Parameter");
}

void mail(Writer& out, std::mt19937_64& random, const WorkloadShape& shape, std::uint64_t number, bool command,
          const std::string& id) {
    char no[16];
    // The number wraps to stay four digits wide: mail 10000 is written as 0000.
    std::snprintf(no, sizeof no, "%04u", static_cast<unsigned>(number % 10000));
    const char* name = kNames[random() % 4];
    switch (shape.host) {
    case Host::Ktbbs:
        out.line(std::string(kKtHeader) + no + " 96/05/12 21:34 " + id + " " + name);
        out.line(std::string("\x8D\xB7\x8F\x6F\x90\x6C: ") + name);
        out.line("\x88\xB6\x90\xE6  : GM");
        out.line(std::string(60, '-'));
        out.line(command ? kKtMark : kKtOther);
        out.line(std::string(60, '-'));
        body(out, random, shape);
        out.line("==================== (END)");
        break;
    case Host::NiftyServe:
        // The ID starts at offset 22 and the date at 22 + 8 + 10 = 40, whatever the name's length.
        out.line(pad(std::string(no).substr(2) + " " + name, 22) + pad(id, 8) + std::string(10, ' ') + "96/05/12 21:34");
        out.line(command ? kNifSubject : kNifOther);
        out.line("");
        body(out, random, shape);
        out.line(kNifPrompt);
        out.line("1");
        break;
    case Host::Vs:
        out.line(pad(std::string("No.") + no + " 96/05/12 21:34 From " + name, 52) + id);
        out.line(command ? "Subject: THORNREACH 12" : "Subject: lunch");
        out.line(std::string(60, '-'));
        body(out, random, shape);
        out.line("--- end of mail ---");
        break;
    case Host::BigModel:
        out.line(std::string("=== MAIL ") + no + " ===");
        out.line(pad(std::string("\x8D\xB7\x8F\x6F\x90\x6C: ") + name, 25) + id + " 96/05/12" +
                 (command ? " [THORNREACH]" : " [chat]"));
        out.line(std::string("\x8C\x8F\x96\xBC: ") + name);
        body(out, random, shape);
        out.line("=== END OF MAIL ===");
        break;
    }
}

// Each line must match what mail() writes for the host and end in CR LF, where writeWorkload
// splits the text.
const char* patterns(Host host) {
    switch (host) {
    case Host::Ktbbs:
        return "FHEAD=\"\x81\xA1No.*\"\r\nIDLEN=8\r\nMAILHEAD=\"\x8C\x8F\x96\xBC: THORNREACH*\"\r\nMAILEND=\"*(END)\"\r\n";
    case Host::NiftyServe: return "";
    case Host::Vs:
        return "FHEAD=\"No.*From *\"\r\nMAILHEAD=\"Subject: THORNREACH*\"\r\nMAILEND=\"--- end of mail ---\"\r\n";
    case Host::BigModel:
        return "FHEAD=\"=== MAIL *\"\r\nMAILHEAD=\"*[THORNREACH]\"\r\nMAILEND=\"=== END OF MAIL ===\"\r\n";
    }
    return "";
}

}  // namespace

const char* programFor(Host host) {
    switch (host) {
    case Host::Ktbbs: return "trcmdkt";
    case Host::NiftyServe: return "trcmdnif";
    case Host::Vs: return "trcmdvs";
    case Host::BigModel: return "trcmdbm";
    }
    return "";
}

const char* headerFixedPart(Host host) {
    switch (host) {
    case Host::Ktbbs: return "\x81\xA1No.";
    // This header line begins with a number that varies, so the constant date serves instead.
    case Host::NiftyServe: return "96/05/12 21:34";
    case Host::Vs: return "No.";
    case Host::BigModel: return "=== MAIL ";
    }
    return "";
}

WorkloadStats writeWorkload(const WorkloadShape& shape, const std::string& capturePath, const std::string& configPath,
                            const std::string& commandPath) {
    std::mt19937_64 random(shape.seed);
    WorkloadStats stats;
    {
        Writer out(capturePath);
        out.line("Welcome to the board. Mail follows.");
        // The size is checked before each mail, so the last one may run past the limit. Zero
        // megabytes gives a capture with only the opening and closing lines.
        const auto limit = static_cast<std::uint64_t>(shape.megabytes * 1024 * 1024);
        std::uniform_real_distribution<double> share(0, 1);
        while (out.bytes() < limit) {
            bool command = share(random) < shape.commandShare;
            // The cancel share applies to command mails only: shares of 0.5 and 0.3 cancel about
            // 15% of all mails. Other mails skip the second draw.
            bool cancelled = command && share(random) < shape.cancelShare;
            mail(out, random, shape, ++stats.mails, command, senderId(random, cancelled, shape));
            stats.commandMails += command;
            stats.cancelled += cancelled;
        }
        out.line("End of mail.");
        stats.bytes = out.bytes();
    }
    Writer config(configPath);
    config.line("CMDMAIL=" + capturePath);
    config.line("TRCMDFILE=" + commandPath);
    config.line("NETID=BENCH");
    config.line("UPFILE=TRCMD");
    config.line("UPFMT=BENCH");
    std::string fixed = patterns(shape.host);
    for (std::size_t at = 0; at < fixed.size();) {
        std::size_t end = fixed.find("\r\n", at);
        // The run of stars replaces only the FHEAD line, so it has no effect for a host whose
        // patterns have none.
        if (shape.headerStars > 0 && fixed.compare(at, 6, "FHEAD=") == 0)
            config.line("FHEAD=\"" + std::string(shape.headerStars, '*') + "\"");
        else
            config.line(fixed.substr(at, end - at));
        at = end + 2;
    }
    // The branches must stay in senderId's order. Long lists repeat some patterns: entries 13 and
    // 10013 both give TW0013* when there are no leading stars.
    for (int i = 0; i < shape.cancelListSize; ++i) {
        char cid[32];
        if (leadingStar(i, shape.leadingStarShare))
            std::snprintf(cid, sizeof cid, "CID=*QX%05d*", i % 100000);
        else if (i % 2 == 0)
            std::snprintf(cid, sizeof cid, "CID=TX%06d", i);
        else
            std::snprintf(cid, sizeof cid, "CID=TW%04d*", i % 10000);
        config.line(cid);
    }
    return stats;
}

}  // namespace tr::bench
