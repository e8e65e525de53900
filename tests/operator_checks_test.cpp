// The mistakes an operator makes in a configuration, as the programs meet them: each draws a line
// on standard error that names it and its place, in the real run as in the dry run, while
// standard output and the exit status stay what they would be without the check; and every
// fatal stop is followed by the line that explains it. The checks themselves first, each on the
// store, the counts or the capture it is handed; then the programs, run on a scratch folder.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "capture_cases.h"
#include "config/config_store.h"
#include "hosts/profiles.h"
#include "operator/config_doubts.h"
#include "operator/config_keys.h"
#include "operator/operator_checks.h"
#include "operator/setup_warnings.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

// Nine lines, so that a line added after them is line 10.
const std::string kConfig =
    "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
    "MAILEND=[END]*\nIDLEN=8\n";
const std::string kCapture = "#0001 96/05/12 21:34 ID: BADGUY01\ns\ns\ns\n[CMD]\n-\nMOVE 1 2\n[END]\n";

// config with the line that begins with key's "KEY=" replaced by line, or removed when line is
// empty.
std::string configWith(const std::string& key, const std::string& line, const std::string& config = kConfig) {
    std::string changed = config;
    const std::size_t at = changed.find(key + "=");
    const std::size_t end = changed.find('\n', at) + 1;
    changed.replace(at, end - at, line.empty() ? "" : line + "\n");
    return changed;
}

// What the checks said, each line led by "t: ", the program's name they were given.
class Heard {
public:
    Heard() : file_(std::tmpfile()) {}
    ~Heard() {
        if (file_ != nullptr) std::fclose(file_);
    }
    Heard(const Heard&) = delete;
    Heard& operator=(const Heard&) = delete;
    tr::Notes notes() const { return {"t", file_}; }
    std::string text() const {
        std::string said;
        if (file_ == nullptr || std::fflush(file_) != 0) return "(no file to hear)";
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;) said += static_cast<char>(c);
        return said;
    }

private:
    std::FILE* file_;
};

// Standard error shows Shift-JIS as it is, whatever the locale the suite runs in.
class BytesAsTheyAre {
public:
    BytesAsTheyAre() {
        const char* before = std::getenv("LC_ALL");
        had_ = before != nullptr;
        if (had_) saved_ = before;
        ::setenv("LC_ALL", "C", 1);
    }
    ~BytesAsTheyAre() {
        if (had_)
            ::setenv("LC_ALL", saved_.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }

private:
    bool had_ = false;
    std::string saved_;
};

// A configuration in a scratch folder, loaded as a run loads it. In its text and in place(),
// {CFG} stands for its path, {DIR} for its folder, {CAPTURE} for the capture's path in it and
// {HERE} for the current folder.
struct Configured {
    explicit Configured(const std::string& text) : path(write(dir, text)), store(path.c_str(), tr::LoadOnCreate, '&') {}
    static std::string placed(const tr::test::TempDir& in, std::string text) {
        const std::pair<std::string, std::string> marks[] = {
            {"{CFG}", in.file("t.cfg")},
            {"{DIR}", std::filesystem::canonical(in.path()).string()},
            {"{CAPTURE}", in.file("mail.log")},
            {"{HERE}", std::filesystem::current_path().string()}};
        for (const auto& [mark, by] : marks)
            for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), by);
        return text;
    }
    static std::string write(const tr::test::TempDir& in, const std::string& text) {
        tr::test::writeFile(in.file("t.cfg"), crlf(placed(in, text)));
        return in.file("t.cfg");
    }
    std::string place(const std::string& text) const { return placed(dir, text); }

    tr::test::TempDir dir;
    std::string path;
    tr::ConfigStore store;
};

// A doubtful configuration has its run keep what it read; the reasons say why, in the order of
// keys, IDLEN, CID.
TEST(ConfigDoubt, ASlipInTheKeysTheWidthOrACancelPatternMakesTheRunDoubtful) {
    const std::string kVsConfig = configWith("IDLEN", "");
    const std::string kNifConfig = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n";
    const struct {
        const char* note;
        const tr::HostProfile& profile;
        std::string config;
        std::vector<std::string> reasons;
    } cases[] = {
        {"a right configuration", tr::kTrcmdktProfile, kConfig, {}},
        {"two letters swapped", tr::kTrcmdktProfile, kConfig + "CDI=TR000666\n",
         {"the key CDI, which no program reads, looks like a misspelling of CID"}},
        {"letter case alone", tr::kTrcmdktProfile, kConfig + "cid=TR000666\n",
         {"the key cid, which no program reads, differs from CID only in letter case"}},
        {"MAILEDN", tr::kTrcmdktProfile, kConfig + "MAILEDN=x\n",
         {"the key MAILEDN, which no program reads, looks like a misspelling of MAILEND"}},
        {"a letter added", tr::kTrcmdktProfile, kConfig + "NETIDS=x\n",
         {"the key NETIDS, which no program reads, looks like a misspelling of NETID"}},
        {"a letter dropped", tr::kTrcmdktProfile, kConfig + "UPFT=x\n",
         {"the key UPFT, which no program reads, looks like a misspelling of UPFMT"}},
        {"a letter changed", tr::kTrcmdvsProfile, kVsConfig + "FHEAF=x\n",
         {"the key FHEAF, which no program reads, looks like a misspelling of FHEAD"}},
        {"TAKEN is every program's", tr::kTrcmdnifProfile, kNifConfig + "TAKNE=off\n",
         {"the key TAKNE, which no program reads, looks like a misspelling of TAKEN"}},
        {"a key given twice is judged once", tr::kTrcmdktProfile, kConfig + "CDI=A\nCDI=B\n",
         {"the key CDI, which no program reads, looks like a misspelling of CID"}},
        {"a slip of another program's key", tr::kTrcmdnifProfile, kNifConfig + "MAILEDN=x\n", {}},
        {"another program's key", tr::kTrcmdvsProfile, kVsConfig + "IDLEN=8\n", {}},
        {"two edits from a key", tr::kTrcmdktProfile, kConfig + "CIDXY=x\n", {}},
        {"far from every key", tr::kTrcmdktProfile, kConfig + "COLOUR=red\n", {}},
        {"IDLEN missing", tr::kTrcmdktProfile, kVsConfig, {"IDLEN is not set"}},
        {"IDLEN missing where no program reads it", tr::kTrcmdvsProfile, kVsConfig, {}},
        {"IDLEN in hexadecimal", tr::kTrcmdktProfile, configWith("IDLEN", "IDLEN=0x8"), {"IDLEN=0x8 is not digits alone"}},
        {"IDLEN with a letter", tr::kTrcmdktProfile, configWith("IDLEN", "IDLEN=8x"), {"IDLEN=8x is not digits alone"}},
        {"IDLEN with a blank", tr::kTrcmdktProfile, configWith("IDLEN", "IDLEN=\" 8\""),
         {"IDLEN=\" 8\" is not digits alone"}},
        {"IDLEN with a sign", tr::kTrcmdktProfile, configWith("IDLEN", "IDLEN=+8"), {"IDLEN=+8 is not digits alone"}},
        {"IDLEN with a leading zero", tr::kTrcmdktProfile, configWith("IDLEN", "IDLEN=08"), {}},
        {"CID with a blank", tr::kTrcmdktProfile, kConfig + "CID=\"TR000666 \"\n",
         {"CID=\"TR000666 \" holds a blank, which no sender ID does"}},
        {"CID with a tab", tr::kTrcmdnifProfile, kNifConfig + "CID=\"TR\t666\"\n",
         {"CID=\"TR\t666\" holds a tab, which no sender ID does"}},
        {"three CIDs with blanks", tr::kTrcmdbmProfile, kVsConfig + "CID=\"A \"\nCID=OK\nCID=\"B \"\nCID=\"C \"\n",
         {"CID=\"A \" holds a blank, which no sender ID does (and 2 more CID values)"}},
        {"a comment after a CID loses its blanks", tr::kTrcmdktProfile, kConfig + "CID=TR000666   # cheater\n", {}},
        {"every reason, keys first", tr::kTrcmdktProfile, kVsConfig + "CID=\"X \"\ncid=Y\n",
         {"the key cid, which no program reads, differs from CID only in letter case", "IDLEN is not set",
          "CID=\"X \" holds a blank, which no sender ID does"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Configured configured(c.config);
        const tr::ConfigDoubt doubt = tr::judgeConfiguration(configured.store, c.profile);
        EXPECT_EQ(doubt.reasons, c.reasons);
        EXPECT_EQ(doubt.doubtful(), !c.reasons.empty());
    }
    Configured two(configWith("IDLEN", "IDLEN=8x") + "CDI=x\n");
    EXPECT_EQ(tr::judgeConfiguration(two.store, tr::kTrcmdktProfile).why(),
              "the key CDI, which no program reads, looks like a misspelling of CID; IDLEN=8x is not digits alone");
}

// What the judgement and the warnings see of a CID line is the store's value: blanks go from an
// unquoted value (a comment after it included) and stay inside quotes.
TEST(ConfigDoubt, OneEditApartIsALetterChangedAddedDroppedOrTwoNeighboursSwapped) {
    const struct {
        const char* a;
        const char* b;
        bool near;
    } rows[] = {
        {"CID", "CID", true},         {"cid", "CID", true},          {"CDI", "CID", true},
        {"CIX", "CID", true},         {"CIDD", "CID", true},         {"CD", "CID", true},
        {"XCID", "CID", true},        {"MAILEDN", "MAILEND", true},  {"MAILEN", "MAILEND", true},
        {"DIC", "CID", false},        {"CIDXX", "CID", false},       {"COLOUR", "CMDMAIL", false},
        {"MIALEDN", "MAILEND", false}, {"", "C", true},              {"", "CI", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " / " + row.b);
        EXPECT_EQ(tr::withinOneEdit(row.a, row.b), row.near);
        EXPECT_EQ(tr::withinOneEdit(row.b, row.a), row.near);
        EXPECT_EQ(tr::keyDistance(row.a, row.b) <= 1, row.near) << "as the full distance says";
    }
}

// A slip is found wherever its edit stands in the key, its first two letters included, for
// every key of every program: the judgement names the first of the program's keys that the
// key is one edit from, as a walk over all of them finds it.
TEST(ConfigDoubt, EverySlipIsFoundWhereverItsEditStands) {
    const auto variants = [](const std::string& key) {
        std::vector<std::string> all;
        for (std::size_t i = 0; i <= key.size(); ++i) {
            all.push_back(key.substr(0, i) + "Q" + key.substr(i));  // a letter added
            if (i == key.size()) break;
            std::string changed = key;
            changed[i] = 'Q';
            all.push_back(changed);
            changed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
            all.push_back(changed);                                 // a letter in the other case
            all.push_back(key.substr(0, i) + key.substr(i + 1));    // a letter dropped
            if (i + 1 < key.size()) {
                std::string swapped = key;
                std::swap(swapped[i], swapped[i + 1]);
                all.push_back(swapped);
            }
        }
        return all;
    };
    for (const tr::HostProfile* profile : {&tr::kTrcmdktProfile, &tr::kTrcmdnifProfile, &tr::kTrcmdvsProfile, &tr::kTrcmdbmProfile}) {
        const std::vector<std::string> known = tr::programsKeys(*profile);
        for (const std::string& key : known) {
            for (const std::string& slip : variants(key)) {
                if (tr::anyProgramReads(slip)) continue;  // a key that some program reads, no slip
                SCOPED_TRACE(std::string(profile->command) + ": " + slip);
                std::string slipOf;
                for (const std::string& candidate : known)
                    if (slipOf.empty() && tr::withinOneEdit(slip, candidate)) slipOf = candidate;
                ASSERT_FALSE(slipOf.empty());
                tr::ConfigStore store("", 0, '&');
                store.addEntry("IDLEN", "8");
                store.addEntry(slip.c_str(), "x");
                const std::string reason =
                    tr::keyDistance(slip, slipOf) == 0
                        ? "the key " + slip + ", which no program reads, differs from " + slipOf + " only in letter case"
                        : "the key " + slip + ", which no program reads, looks like a misspelling of " + slipOf;
                EXPECT_EQ(tr::judgeConfiguration(store, *profile).reasons, std::vector<std::string>{reason});
            }
        }
    }
}

// Keys that begin alike and cannot be slips are passed over together in a store in key order;
// the slips around them are found as in a store in any other order.
TEST(ConfigDoubt, SlipsBesideManyKeysThatBeginAlikeAreFound) {
    std::vector<std::string> keys = {"QCID", "QRCMDFILE", "IDLEN"};
    for (int i = 0; i < 1000; ++i) {
        keys.push_back(tr::test::joined("QQ", std::to_string(i)));
        if (i == 10) keys.push_back("QUPFMT");  // among them in the order given
        if (i % 10 == 0) keys.push_back(tr::test::joined("QU", std::to_string(i)));  // beginning as a slip does
    }
    keys.push_back("qqCID");  // letter case differs from the block's: a block of its own
    const std::vector<std::string> slips = {
        "the key QCID, which no program reads, looks like a misspelling of CID",
        "the key QRCMDFILE, which no program reads, looks like a misspelling of TRCMDFILE",
        "the key QUPFMT, which no program reads, looks like a misspelling of UPFMT",
    };
    tr::ConfigStore sorted("", 0, '&'), asGiven("", tr::KeepInsertionOrder, '&');
    for (const std::string& key : keys) {
        sorted.addEntry(key.c_str(), key == "IDLEN" ? "8" : "x");
        asGiven.addEntry(key.c_str(), key == "IDLEN" ? "8" : "x");
    }
    EXPECT_EQ(tr::judgeConfiguration(sorted, tr::kTrcmdktProfile).reasons, slips);
    EXPECT_EQ(tr::judgeConfiguration(asGiven, tr::kTrcmdktProfile).reasons, slips);
}

TEST(ConfigDoubt, TheStoreKeepsBlanksOnlyInsideQuotes) {
    const struct {
        std::string line, value;
    } cases[] = {
        {"CID=TR000666   # cheater", "TR000666#cheater"},
        {"CID=\"TR000666 \"", "TR000666 "},
        {"CID=\"TR000666\"   # cheater", "TR000666"},
        {"CID = TR 000666", "TR000666"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Configured configured(c.line + "\n");
        const char* value = configured.store.findFirst("CID", nullptr);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value), c.value);
    }
}

// Values that will not do what they seem to are named, with their line where they have one.
TEST(SetupWarnings, EachValueThatWillNotDoWhatItSeemsIsNamed) {
    const std::string kBlank = "holds a blank, and sender IDs never do (their blanks are removed), so it cancels "
                               "nobody; write it without the blank\n";
    const std::string kNoFile = " names no file: DELETE takes a path, not a pattern, so nothing is deleted for it; "
                                "name each file on a DELETE line of its own\n";
    std::string manyBlanks = kConfig, manySaid;
    for (int i = 0; i < 12; ++i) {
        manyBlanks += tr::test::joined("CID=\"ID", std::to_string(i), " \"\n");
        if (i < 10)
            manySaid += tr::test::joined("t: {CFG}: line ", std::to_string(10 + i), ": CID=\"ID", std::to_string(i), " \" ",
                                         kBlank);
    }
    manySaid += "t: {CFG}: 2 more CID lines like these are not shown\n";
    const struct {
        const char* note;
        std::string config;
        const char* made;  // a file made in {DIR} first, or null
        std::string said;
    } cases[] = {
        {"a right configuration", kConfig, nullptr, ""},
        {"a CID with a blank", kConfig + "CID=\"BADGUY01 \"\n", nullptr, "t: {CFG}: line 10: CID=\"BADGUY01 \" " + kBlank},
        {"a CID with a tab", kConfig + "CID=\"BADGUY01\t\"\n", nullptr,
         "t: {CFG}: line 10: CID=\"BADGUY01\t\" holds a tab, and sender IDs never do (their blanks are removed), so it "
         "cancels nobody; write it without the tab\n"},
        {"a comment after a CID", kConfig + "CID=BADGUY01   # cheater\n", nullptr,
         "t: {CFG}: line 10: CID=BADGUY01#cheater: a \"#\" inside a line starts no comment, so all of it is the "
         "pattern and BADGUY01 is not cancelled; put the comment on a line of its own\n"},
        {"a CID beginning with #", kConfig + "CID=#1\n", nullptr, ""},
        {"many CIDs with blanks", manyBlanks, nullptr, manySaid},
        {"NETID not set", configWith("NETID", ""), nullptr,
         "t: {CFG}: NETID is not set, so every block says SenderNetID:ID/(null); set NETID\n"},
        {"UPFILE not set", configWith("UPFILE", ""), nullptr,
         "t: {CFG}: UPFILE is not set, so every block says UpFile:(null)/FMT; set it\n"},
        {"UPFMT not set", configWith("UPFMT", ""), nullptr,
         "t: {CFG}: UPFMT is not set, so every block says UpFile:UP/(null); set it\n"},
        {"neither UPFILE nor UPFMT", configWith("UPFMT", "", configWith("UPFILE", "")), nullptr,
         "t: {CFG}: UPFILE and UPFMT are not set, so every block says UpFile:(null)/(null); set them\n"},
        {"a DELETE pattern", kConfig + "DELETE={DIR}/*.LOG\n", nullptr, "t: {CFG}: line 10: DELETE={DIR}/*.LOG" + kNoFile},
        {"a DELETE pattern with ?", kConfig + "DELETE={DIR}/MAIL?.LOG\n", nullptr,
         "t: {CFG}: line 10: DELETE={DIR}/MAIL?.LOG" + kNoFile},
        {"a file named with a star", kConfig + "DELETE={DIR}/*.LOG\n", "*.LOG", ""},
        {"a DELETE path that is gone", kConfig + "DELETE={DIR}/gone.log\n", nullptr, ""},
        {"an absolute capture, a relative command file", configWith("CMDMAIL", "CMDMAIL={DIR}/mail.log"), nullptr,
         "t: {CFG}: CMDMAIL={DIR}/mail.log is absolute and TRCMDFILE=cmd.txt relative: this run reads {DIR}/mail.log and "
         "appends to {HERE}/cmd.txt; give both as absolute paths, as a relative one follows the folder the program runs "
         "in\n"},
        {"both absolute", configWith("TRCMDFILE", "TRCMDFILE={DIR}/cmd.txt", configWith("CMDMAIL", "CMDMAIL={DIR}/mail.log")),
         nullptr, ""},
        {"a device as the command file", configWith("TRCMDFILE", "TRCMDFILE=/dev/null"), nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Configured configured(c.config);
        if (c.made != nullptr) tr::test::writeFile(configured.dir.file(c.made), "");
        Heard heard;
        tr::warnAboutValues(configured.store, configured.path.c_str(), heard.notes());
        EXPECT_EQ(heard.text(), configured.place(c.said));
    }
}

// After "No CommandMail.": the path looked for and the folder it was looked in, and a file of
// that name beside the configuration when the program runs elsewhere.
TEST(SetupWarnings, AMissingCaptureIsNamedWithTheFolderItWasLookedIn) {
    const struct {
        const char* note;
        const char* capture;  // CMDMAIL, or null
        int error;
        bool besideConfig;  // mail.log stands in the configuration's folder
        std::string said;
    } cases[] = {
        {"CMDMAIL not set", nullptr, ENOENT, false, "t: {CFG}: CMDMAIL is not set\n"},
        {"a relative path", "mail.log", ENOENT, false,
         "t: {CFG}: CMDMAIL=mail.log: No such file or directory (looked for mail.log in {HERE}, the folder the program "
         "runs in, not the configuration's)\n"},
        {"a relative path, the file beside the configuration", "mail.log", ENOENT, true,
         "t: {CFG}: CMDMAIL=mail.log: No such file or directory (looked for mail.log in {HERE}, the folder the program "
         "runs in, not the configuration's); the configuration's folder holds {DIR}/mail.log: run the program from "
         "there, or make CMDMAIL absolute\n"},
        {"an absolute path", "{DIR}/logs/mail.log", ENOENT, false,
         "t: {CFG}: CMDMAIL={DIR}/logs/mail.log: No such file or directory (looked for {DIR}/logs/mail.log in {DIR}/logs)\n"},
        {"a file on the way", "{DIR}/t.cfg/mail.log", ENOTDIR, false,
         "t: {CFG}: CMDMAIL={DIR}/t.cfg/mail.log: Not a directory (looked for {DIR}/t.cfg/mail.log in {DIR}/t.cfg)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Configured configured(kConfig);
        if (c.besideConfig) tr::test::writeFile(configured.dir.file("mail.log"), "");
        const std::string capture = c.capture != nullptr ? configured.place(c.capture) : "";
        Heard heard;
        tr::explainNoCapture(configured.path.c_str(), c.capture != nullptr ? capture.c_str() : nullptr, c.error,
                             heard.notes());
        EXPECT_EQ(heard.text(), configured.place(c.said));
    }
}

// Sender IDs cut too wide: with IDLEN, the sender's name comes along; elsewhere, the columns are
// not this host's.
TEST(CaptureChecks, SenderIdsCutTooWideAreNamed) {
    BytesAsTheyAre bytes;
    const std::string kYamada = tr::test::bytes("TR000123\x8E\x52\x93\x63");  // "TR000123山田"
    const std::vector<std::string> kEight = {"TR000100", "TR000101", "TR000102", "TR000103"};
    const auto with = [](std::vector<std::string> ids, const std::string& id) {
        ids.push_back(id);
        return ids;
    };
    const struct {
        const char* note;
        const tr::HostProfile& profile;
        std::vector<std::string> ids;  // the first on line 1, the next on line 2, ...
        std::string said;
    } cases[] = {
        {"IDs of one width", tr::kTrcmdktProfile, kEight, ""},
        {"double-byte text with IDLEN", tr::kTrcmdktProfile, with(kEight, kYamada),
         "t: warning: mail.log: sender IDs hold double-byte text (line 5: " + kYamada +
             "): IDLEN=21 is wider than the IDs, so each carries the text after it and no CID pattern matches it; "
             "set IDLEN to the IDs' width\n"},
        {"double-byte text in fixed columns", tr::kTrcmdvsProfile, {kYamada},
         "t: warning: mail.log: sender IDs hold double-byte text (line 1: " + kYamada +
             "), so they are not cut where this host's IDs stand; is it a capture of this host?\n"},
        {"one ID much longer than most", tr::kTrcmdktProfile, with(kEight, "TR000456Sato"),
         "t: warning: mail.log: sender ID TR000456Sato (line 5) is much longer than most (8 bytes): IDLEN=21 may be "
         "wider than the IDs, so some carry the text after them and no CID pattern matches them; set IDLEN to the "
         "IDs' width\n"},
        {"three bytes longer is not much", tr::kTrcmdktProfile, with(kEight, "TR000456Ito"), ""},
        {"a guest beside the members", tr::kTrcmdktProfile, {"GUEST", "GUEST", "TR000123"}, ""},
        {"empty IDs", tr::kTrcmdktProfile, {"", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Configured configured(configWith("IDLEN", "IDLEN=21"));
        tr::SenderIdSurvey survey;
        long long line = 0;
        for (const std::string& id : c.ids) survey.see(id.c_str(), ++line);
        Heard heard;
        tr::warnAboutSenderIds(survey, configured.store, c.profile, "mail.log", heard.notes());
        EXPECT_EQ(heard.text(), c.said);
    }
}

// The second look counts what each test takes, and what it would take but for the blanks at a
// line's end, from the line after the one it is given; a folder is no capture to look at.
TEST(CaptureChecks, ASecondLookCountsTheLinesThatTheScanPassedOver) {
    Configured configured(configWith("MAILEND", "MAILEND=[END]", configWith("MAILHEAD", "MAILHEAD=[CMD]")));
    std::string error;
    const std::unique_ptr<tr::MailLogFormat> format = tr::kTrcmdktProfile.makeFormat(configured.store, error);
    ASSERT_TRUE(format) << error;
    // The last line is of two pieces, the first of them an end line but for its blanks: the
    // line does not end there, so it is no end line with blanks after it.
    const std::string lines = "banner  \n#0001 96/05/12 21:34 ID: BADGUY01   \ns\ns\ns\n[CMD]  \n-\nMOVE 1 2\n[END]  \n"
                              "#0002 96/05/12 21:35 ID: GOODGUY1\ns\ns\ns\n[CMD]\n-\n[END]\n";
    tr::test::writeFile(configured.dir.file("mail.log"), crlf(lines + "[END]" + std::string(249, ' ') + "x\n"));
    const std::string capture = configured.dir.file("mail.log");
    tr::CaptureLook all, after, upTo, none;
    ASSERT_TRUE(tr::lookAgain(capture.c_str(), *format, 0, -1, all));
    EXPECT_EQ(std::vector<long long>({all.headers, all.marks, all.ends, all.paddedHeaders, all.paddedMarks, all.paddedEnds}),
              std::vector<long long>({2, 1, 1, 0, 1, 1}));
    ASSERT_TRUE(tr::lookAgain(capture.c_str(), *format, 9, -1, after));  // after the first mail's end line
    EXPECT_EQ(std::vector<long long>({after.headers, after.marks, after.ends, after.paddedMarks, after.paddedEnds}),
              std::vector<long long>({1, 1, 1, 0, 0}));
    // As far as a run read: the first mail's bytes alone.
    const long long firstMail = static_cast<long long>(crlf(lines.substr(0, lines.find("#0002"))).size());
    ASSERT_TRUE(tr::lookAgain(capture.c_str(), *format, 0, firstMail, upTo));
    EXPECT_EQ(std::vector<long long>({upTo.headers, upTo.marks, upTo.ends, upTo.paddedMarks, upTo.paddedEnds}),
              std::vector<long long>({1, 0, 0, 1, 1}));
    none.headers = 7;
    EXPECT_FALSE(tr::lookAgain(configured.dir.path().c_str(), *format, 0, -1, none));
    EXPECT_EQ(none.headers, 7);
}

// A command mail that ran to the capture's end: what happened, and what to do.
TEST(CaptureChecks, AMailThatRanToTheEndSaysWhyAndWhatToDo) {
    const std::string kPadded = "t: warning: mail.log: its lines end in blanks (as a terminal program pads them), "
                                "which MAILEND=*(END) does not allow; MAILEND=\"*(END)*\" would match them\n";
    const struct {
        const char* note;
        tr::UnendedMail mail;
        const char* mailEnd;
        std::string said;
    } cases[] = {
        {"a misspelt end pattern", {4, 3, false}, "*(EDN)",
         "t: warning: mail.log: no line matched MAILEND=*(EDN) after line 4; 3 header lines were read as its body; "
         "check MAILEND\n"},
        {"one other mail", {4, 1, false}, "*(EDN)",
         "t: warning: mail.log: no line matched MAILEND=*(EDN) after line 4; 1 header line was read as its body; "
         "check MAILEND\n"},
        {"lines that end in blanks", {4, 3, true}, "*(END)",
         "t: warning: mail.log: no line matched MAILEND=*(END) after line 4; 3 header lines were read as its body\n" +
             kPadded},
        {"the last mail, its end line padded", {4, 0, true}, "*(END)",
         "t: warning: mail.log: no line matched MAILEND=*(END) after line 4\n" + kPadded},
        {"the last mail, still being written", {4, 0, false}, "*(END)", ""},
        {"a pattern with blanks and quotes", {4, 2, true}, "=== \"END\" ===",
         "t: warning: mail.log: no line matched MAILEND=\"=== \\\"END\\\" ===\" after line 4; 2 header lines were "
         "read as its body\n"
         "t: warning: mail.log: its lines end in blanks (as a terminal program pads them), which "
         "MAILEND=\"=== \\\"END\\\" ===\" does not allow; MAILEND=\"=== \\\"END\\\" ===*\" would match them\n"},
        {"an end line built in", {4, 2, true}, nullptr,
         "t: warning: mail.log: no line matched the host's end line after line 4; 2 header lines were read as its "
         "body\n"
         "t: warning: mail.log: its lines end in blanks (as a terminal program pads them), which the host's end line "
         "does not allow; take them off before the run\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Heard heard;
        tr::explainUnendedMail(c.mail, "mail.log", c.mailEnd, heard.notes());
        EXPECT_EQ(heard.text(), c.said);
    }
    // A double-byte character whose second byte is a backslash's goes into the setting whole.
    EXPECT_EQ(tr::patternWithBlanksAfter("MAILEND", tr::test::bytes("*\x83\x5C\\(END)").c_str()),
              tr::test::bytes("MAILEND=\"*\x83\x5C\\\\(END)*\""));
}

// What the scan's counts and a second look show, and what is no mistake: an empty capture, a
// screen with no mail, mails taken before, a mail left for later, chat under a host whose
// patterns are its own.
TEST(CaptureChecks, AfterTheScanOnlyWhatNeedsTheOperatorIsSaid) {
    const std::string kChat = "#0001 96/05/12 21:34 ID: FRIEND01\ns\ns\ns\nhello\n-\nsee you\n[END]\n";
    const std::string kBmConfig = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n"
                                  "FHEAD=\"=== MAIL *\"\nMAILHEAD=\"*[TR]\"\nMAILEND=\"=== END ===\"\n";
    const std::string kBmPadded = "=== MAIL 1 ===   \nFrom: someone           BM000123 [TR]   \nMOVE 1 2   \n"
                                  "=== END ===   \n";
    // "受信後 (1:削除 ..." the NIFTY-Serve prompt, which ends each of its mails.
    const std::string kPrompt = tr::test::bytes(
        "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  2:\x95\xDB\x91\xB6  3:\x95\xD4\x90\x4D  "
        "4:\x95\xD4\x90\x4D\x81\x7B\x8D\xED\x8F\x9C  5:\x93\x5D\x91\x97  "
        "6:\x93\x5D\x91\x97\x81\x7B\x8D\xED\x8F\x9C  E:\x8F\x49\x97\xB9)");
    const std::string kNifConfig = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n";
    // The scan's counts that the rows set (a ScanCounts, with its strings, in a table of
    // designated initialisers draws a false "may be used uninitialized" from g++ 12 -O2).
    struct Counts {
        std::int64_t headers = 0;
        long long firstHeaderLine = 0;
        std::int64_t notCommand = 0, emptySenderIds = 0, commands = 0, takenBefore = 0, leftForLater = 0;
    };
    const struct {
        const char* note;
        const tr::HostProfile& profile;
        std::string config, capture;
        Counts counts;
        std::string said;
    } cases[] = {
        {"an empty capture", tr::kTrcmdktProfile, kConfig, "", {}, ""},
        {"a screen with no mail", tr::kTrcmdktProfile, kConfig, "KTBBS Ver 2.10\nno mail for you\n", {}, ""},
        {"a wrong FHEAD", tr::kTrcmdktProfile, configWith("FHEAD", "FHEAD=@*"), kCapture, {},
         "t: warning: no line of the capture is a mail's header line, though 2 of its lines are mark or end lines; "
         "check FHEAD\n"},
        {"another host's capture under trcmdnif", tr::kTrcmdnifProfile, kNifConfig, "banner\n" + kPrompt + "\n", {},
         "t: warning: no line of the capture is a mail's header line, though 1 of its lines is a mark or end line; "
         "is it a capture of this host?\n"},
        {"a screen with no mail under trcmdnif", tr::kTrcmdnifProfile, kNifConfig, "NIFTY-Serve\nno mail\n", {}, ""},
        {"mails all taken before", tr::kTrcmdktProfile, kConfig, kCapture + kCapture,
         {.headers = 2, .firstHeaderLine = 1, .takenBefore = 2}, ""},
        {"chat and mails taken before", tr::kTrcmdktProfile, kConfig, kCapture + kChat,
         {.headers = 2, .firstHeaderLine = 1, .notCommand = 1, .takenBefore = 1}, ""},
        {"chat and a mail left for later", tr::kTrcmdktProfile, kConfig, kChat + kCapture,
         {.headers = 2, .firstHeaderLine = 1, .notCommand = 1, .leftForLater = 1}, ""},
        {"chat alone", tr::kTrcmdktProfile, kConfig, kChat + kChat, {.headers = 2, .firstHeaderLine = 1, .notCommand = 2},
         "t: warning: {CAPTURE} holds 2 mails and no command mail: no mark line matched MAILHEAD=[CMD]* after any of "
         "their header lines (the first on line 1); if MAILHEAD is right, they are chat alone: the capture is not "
         "deleted, so remove it yourself once read\n"},
        {"one chat mail", tr::kTrcmdvsProfile, configWith("IDLEN", ""), kChat,
         {.headers = 1, .firstHeaderLine = 1, .notCommand = 1},
         "t: warning: {CAPTURE} holds 1 mail, not a command mail: no mark line matched MAILHEAD=[CMD]* after its header "
         "line on line 1; if MAILHEAD is right, it is chat alone: the capture is not deleted, so remove it yourself "
         "once read\n"},
        {"chat alone under trcmdnif", tr::kTrcmdnifProfile, kNifConfig, kChat,
         {.headers = 2, .firstHeaderLine = 1, .notCommand = 2}, ""},
        {"patterns that the blanks at the lines' ends defeat", tr::kTrcmdbmProfile, kBmConfig, kBmPadded + kBmPadded,
         {.headers = 1, .firstHeaderLine = 1, .notCommand = 1},
         "t: warning: {CAPTURE}: its lines end in blanks (as a terminal program pads them), which MAILHEAD=*[TR] and "
         "MAILEND=\"=== END ===\" do not allow; MAILHEAD=\"*[TR]*\" and MAILEND=\"=== END ===*\" would match them\n"},
        {"every sender ID empty, mails taken before counted", tr::kTrcmdktProfile, configWith("IDLEN", "IDLEN=0"),
         kCapture, {.headers = 2, .firstHeaderLine = 1, .emptySenderIds = 2, .commands = 1, .takenBefore = 1},
         "t: warning: every sender ID is empty, so no CID pattern can tell senders apart; check IDLEN\n"},
        {"some sender IDs empty", tr::kTrcmdktProfile, kConfig, kCapture,
         {.headers = 2, .firstHeaderLine = 1, .emptySenderIds = 1, .commands = 1, .takenBefore = 1}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        Configured configured(c.config);
        tr::test::writeFile(configured.dir.file("mail.log"), crlf(c.capture));
        std::string error;
        const std::unique_ptr<tr::MailLogFormat> format = c.profile.makeFormat(configured.store, error);
        ASSERT_TRUE(format) << error;
        const std::string capture = configured.dir.file("mail.log");
        tr::ScanCounts counts;
        counts.headers = c.counts.headers;
        counts.firstHeaderLine = c.counts.firstHeaderLine;
        counts.notCommand = c.counts.notCommand;
        counts.emptySenderIds = c.counts.emptySenderIds;
        counts.commands = c.counts.commands;
        counts.takenBefore = c.counts.takenBefore;
        counts.leftForLater = c.counts.leftForLater;
        tr::lookAgainIfWanted(counts, capture.c_str(), -1, *format);
        Heard heard;
        tr::warnAfterScan(counts, configured.store, c.profile, configured.path.c_str(), capture.c_str(), nullptr, {},
                          heard.notes());
        EXPECT_EQ(heard.text(), configured.place(c.said));
    }
}

struct Mistake {
    const char* note;
    const char* program;
    std::string config;
    std::string errors;  // the whole of standard error, each line after "PROGRAM: "
    long commands, cancelled;
};

const Mistake kMistakes[] = {
    {"a right configuration draws nothing", "trcmdkt", kConfig, "", 1, 0},
    {"wrong FHEAD", "trcmdkt", configWith("FHEAD", "FHEAD=@*"),
     "warning: no line of the capture is a mail's header line, though 2 of its lines are mark or end lines; check "
     "FHEAD\n",
     0, 0},
    {"wrong MAILHEAD", "trcmdkt", configWith("MAILHEAD", "MAILHEAD=[CMX]*"),
     "warning: mail.log holds 1 mail, not a command mail: no mark line matched MAILHEAD=[CMX]* after its header "
     "line on line 1; if MAILHEAD is right, it is chat alone: the capture is not deleted, so remove it yourself once "
     "read\n",
     0, 0},
    {"CDI meant CID", "trcmdkt", kConfig + "CDI=BADGUY*\n", "t.cfg: line 10: unknown key CDI; did you mean CID?\n", 1,
     0},
    {"two letters swapped", "trcmdkt", kConfig + "CMDMIAL=x\n",
     "t.cfg: line 10: unknown key CMDMIAL; did you mean CMDMAIL?\n", 1, 0},
    {"letter case", "trcmdkt", kConfig + "delete=x\n", "t.cfg: line 10: unknown key delete; did you mean DELETE?\n", 1,
     0},
    {"nothing near", "trcmdkt", kConfig + "COLOUR=red\n", "t.cfg: line 10: unknown key COLOUR\n", 1, 0},
    {"the record's key is known", "trcmdkt", kConfig + "TAKEN=off\n", "", 1, 0},
    {"repeatable keys", "trcmdkt", kConfig + "CID=NOBODY\nCID=NOONE\nDELETE=x\nDELETE=y\n", "", 1, 0},
    {"a key that counts once, twice", "trcmdkt", kConfig + "# a comment\nNETID=XX\nCMDMAIL=other.log\n",
     "t.cfg: line 11: NETID is given again; only line 3 counts\n"
     "t.cfg: line 12: CMDMAIL is given again; only line 1 counts\n",
     1, 0},
    {"another host's key", "trcmdnif", "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nFHEAD=#*\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n",
     "t.cfg: line 3: FHEAD is not read by trcmdnif (another host's program reads it)\n", 0, 0},
    {"a comment after a CID", "trcmdkt", kConfig + "CID=BADGUY01   # cheater\n",
     "t.cfg: line 10: CID=BADGUY01#cheater: a \"#\" inside a line starts no comment, so all of it is the pattern "
     "and BADGUY01 is not cancelled; put the comment on a line of its own\n",
     1, 0},
    {"a CID with a blank", "trcmdkt", kConfig + "CID=\"BADGUY01 \"\n",
     "t.cfg: line 10: CID=\"BADGUY01 \" holds a blank, and sender IDs never do (their blanks are removed), so it "
     "cancels nobody; write it without the blank\n",
     1, 0},
    {"NETID not set", "trcmdkt", configWith("NETID", ""),
     "t.cfg: NETID is not set, so every block says SenderNetID:ID/(null); set NETID\n", 1, 0},
    {"IDLEN missing", "trcmdkt", configWith("IDLEN", ""),
     "t.cfg: IDLEN is not set, so every sender ID is empty and no CID pattern can cancel a sender; set it to the width "
     "of the host's sender IDs\n",
     1, 0},
    {"IDLEN=0", "trcmdkt", configWith("IDLEN", "IDLEN=0"),
     "warning: every sender ID is empty, so no CID pattern can tell senders apart; check IDLEN\n", 1, 0},
    {"IDLEN with a letter after its digits", "trcmdkt", configWith("IDLEN", "IDLEN=8x"),
     "t.cfg: line 9: IDLEN=8x is read as 8\n", 1, 0},
    {"IDLEN with a fraction", "trcmdkt", configWith("IDLEN", "IDLEN=8.5"), "t.cfg: line 9: IDLEN=8.5 is read as 8\n", 1,
     0},
    {"IDLEN in exponent form", "trcmdkt", configWith("IDLEN", "IDLEN=1e1") + "CID=B\n",
     "t.cfg: line 9: IDLEN=1e1 is read as 1\n", 0, 1},
    {"only the counting IDLEN is looked at", "trcmdkt", kConfig + "IDLEN=9x\n",
     "t.cfg: line 10: IDLEN is given again; only line 9 counts\n", 1, 0},
    {"a byte order mark before the first key", "trcmdkt", tr::test::bytes("\xEF\xBB\xBF") + "NETID=KT\n" + kConfig,
     "t.cfg: line 1: a UTF-8 byte order mark stands before the key NETID, which is therefore not read; save the file "
     "as Shift-JIS without it\n",
     1, 0},
    // NETID's value "日本語" in UTF-8.
    {"a configuration in UTF-8", "trcmdkt",
     configWith("NETID", tr::test::bytes("NETID=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E")),
     "t.cfg looks like UTF-8, not Shift-JIS, and is read as it is (its keys and values may not be what they seem); "
     "convert it first with: iconv -f UTF-8 -t CP932 t.cfg > t.cfg.sjis && mv t.cfg.sjis t.cfg\n",
     1, 0},
};

// A file that is no configuration (a capture named by mistake) draws the first twenty key
// warnings and a count of the rest, not a line for each of its lines.
Mistake manyUnknownKeys() {
    Mistake m{"a key warning for each of 25 lines", "trcmdkt", kConfig, "", 1, 0};
    for (int i = 1; i <= 25; ++i) {
        m.config += tr::test::joined("X", std::to_string(i), "QQQ=1\n");
        if (i <= 20)
            m.errors += tr::test::joined("t.cfg: line ", std::to_string(9 + i), ": unknown key X", std::to_string(i), "QQQ\n");
    }
    m.errors += "t.cfg: 5 more lines with a key that is unknown, another host's or given again are not shown\n";
    return m;
}

TEST(OperatorMistakes, EachIsNamedWithItsPlaceInTheRealAndTheDryRun) {
    std::vector<Mistake> mistakes(std::begin(kMistakes), std::end(kMistakes));
    mistakes.push_back(manyUnknownKeys());
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.note);
        std::string errors;
        for (std::size_t at = 0; at < m.errors.size(); at = m.errors.find('\n', at) + 1)
            errors += std::string(m.program) + ": " + m.errors.substr(at, m.errors.find('\n', at) + 1 - at);
        for (const bool dryRun : {true, false}) {
            SCOPED_TRACE(dryRun ? "dry run" : "real run");
            tr::test::TempDir dir;
            tr::test::writeFile(dir.file("t.cfg"), crlf(m.config));
            tr::test::writeFile(dir.file("mail.log"), crlf(kCapture));
            tr::test::writeFile(dir.file("cmd.txt"), "");  // else the dry run says it would make it
            std::vector<std::string> arguments{"t.cfg"};
            if (dryRun) arguments.push_back("--dry-run");
            auto result = tr::test::runProgram(m.program, arguments, dir.path());
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.errors, errors);
            if (!dryRun) {
                EXPECT_TRUE(result.output.ends_with(tr::test::summary(m.commands, m.cancelled))) << result.output;
            }
        }
    }
}

// The slips that only the capture or the folders show, run as the real program on a scratch
// folder: each says what happened and what to do, and what is no mistake says nothing. Each line
// of said is a line of standard error after "PROGRAM: "; with exactly, standard error is those
// lines and nothing else.
TEST(OperatorMistakes, WhatTheCaptureAndTheFoldersShowIsSaid) {
    BytesAsTheyAre bytes;
    const auto padded = [](const std::string& text) {
        std::string lines;
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
            lines += text.substr(at, text.find('\n', at) - at) + "   \n";
        return lines;
    };
    const auto ktMail = [](const std::string& id, const std::string& mark, const std::string& body) {
        return "#0001 96/05/12 21:34 ID: " + id + "\ns\ns\ns\n" + mark + "\n-\n" + body + "[END]\n";
    };
    const std::string kTurn = ktMail("TR000123", "[CMD]", "MOVE 1 2\n") + ktMail("TR000456", "hello", "see you\n") +
                              ktMail("TR000666", "[CMD]", "MOVE 9 9\n");
    const std::string kBanned = kConfig + "CID=TR000666\n";
    // VS: the ID at bytes 52 to 59 of the header line, the mark line right after it.
    const auto vsMail = [](const std::string& id, const std::string& body) {
        std::string header = "No.0001 96/05/12 21:34 From someone";
        header.resize(52, ' ');
        return header + id + "\nSubject: TR turn 12\n" + body + "--- end ---\n";
    };
    const std::string kVsConfig =
        configWith("MAILEND", "MAILEND=\"--- end ---\"",
                   configWith("MAILHEAD", "MAILHEAD=\"Subject: TR*\"",
                              configWith("FHEAD", "FHEAD=No.*", configWith("IDLEN", ""))))  +
        "CID=VS000666\n";
    // BIG-Model: the ID at bytes 25 to 32 of the mark line.
    const auto bmMail = [](const std::string& id, const std::string& body) {
        std::string mark = "From: someone";
        mark.resize(25, ' ');
        return "=== MAIL 1 ===\n" + mark + id + " [TR]\n" + body + "=== END ===\n";
    };
    const std::string kBmConfig = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n"
                                  "FHEAD=\"=== MAIL *\"\nMAILHEAD=\"*[TR]\"\nMAILEND=\"=== END ===\"\nCID=BM000666\n";
    // NIFTY-Serve: "01", the ID at bytes 22 to 29, the date from byte 30; a subject that is no
    // title mark; the host's prompt (受信後 ...) ends the mail.
    std::string nifHeader = "01 Yamada";
    nifHeader.resize(22, ' ');
    nifHeader += "PFA01234          96/05/12 21:34";
    const std::string kNifChat = nifHeader + tr::test::bytes(
        "\n    \x91\xE8\x96\xBC : party\n\nnext Saturday\n"
        "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  2:\x95\xDB\x91\xB6  3:\x95\xD4\x90\x4D  "
        "4:\x95\xD4\x90\x4D\x81\x7B\x8D\xED\x8F\x9C  5:\x93\x5D\x91\x97  "
        "6:\x93\x5D\x91\x97\x81\x7B\x8D\xED\x8F\x9C  E:\x8F\x49\x97\xB9)\n");
    const std::string kNifConfig = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\n";
    const std::string kYamada = tr::test::bytes("TR000123 \x8E\x52\x93\x63");  // the ID, then "山田"
    const struct {
        const char* note;
        const char* program;
        std::string config;
        std::optional<std::string> capture;  // none: no file at CMDMAIL
        int runs;                            // the last one is checked
        std::vector<std::string> said;
        bool exactly;
    } scenes[] = {
        {"lines padded with blanks under trcmdkt", "trcmdkt", configWith("MAILEND", "MAILEND=[END]", kBanned),
         padded(kTurn), 1,
         {"warning: mail.log: no line matched MAILEND=[END] after line 1; 2 header lines were read as its body",
          "warning: mail.log: its lines end in blanks (as a terminal program pads them), which MAILEND=[END] does not "
          "allow; MAILEND=\"[END]*\" would match them"},
         false},
        {"lines padded with blanks under trcmdvs", "trcmdvs", kVsConfig,
         padded(vsMail("VS000123", "MOVE 1 2\n") + vsMail("VS000666", "MOVE 9 9\n")), 1,
         {"warning: mail.log: no line matched MAILEND=\"--- end ---\" after line 1; 1 header line was read as its "
          "body",
          "warning: mail.log: its lines end in blanks (as a terminal program pads them), which MAILEND=\"--- end ---\" "
          "does not allow; MAILEND=\"--- end ---*\" would match them"},
         false},
        {"lines padded with blanks under trcmdbm", "trcmdbm", kBmConfig,
         padded(bmMail("BM000123", "MOVE 1 2\n") + bmMail("BM000666", "MOVE 9 9\n")), 1,
         {"warning: mail.log: its lines end in blanks (as a terminal program pads them), which MAILHEAD=*[TR] and "
          "MAILEND=\"=== END ===\" do not allow; MAILHEAD=\"*[TR]*\" and MAILEND=\"=== END ===*\" would match them"},
         false},
        {"a misspelt MAILEND", "trcmdkt", configWith("MAILEND", "MAILEND=[EDN]*", kBanned), kTurn, 1,
         {"warning: mail.log: no line matched MAILEND=[EDN]* after line 1; 2 header lines were read as its body; "
          "check MAILEND"},
         false},
        {"IDLEN wider than the IDs", "trcmdkt", configWith("IDLEN", "IDLEN=21"),
         ktMail(kYamada, "[CMD]", "MOVE 1 2\n"), 1,
         {"warning: mail.log: sender IDs hold double-byte text (line 1: " + tr::test::bytes("TR000123\x8E\x52\x93\x63") +
          "): IDLEN=21 is wider than the IDs, so each carries the text after it and no CID pattern matches it; set "
          "IDLEN to the IDs' width"},
         true},
        {"chat alone", "trcmdkt", kConfig, ktMail("TR000456", "hello", "see you\n"), 1,
         {"warning: mail.log holds 1 mail, not a command mail: no mark line matched MAILHEAD=[CMD]* after its header "
          "line on line 1; if MAILHEAD is right, it is chat alone: the capture is not deleted, so remove it yourself "
          "once read"},
         true},
        {"a run again over mails taken before, beside chat", "trcmdkt", kConfig,
         ktMail("TR000123", "[CMD]", "MOVE 1 2\n") + ktMail("TR000456", "hello", "see you\n"), 2, {}, false},
        {"a screen with no mail", "trcmdkt", kConfig, "KTBBS Ver 2.10\nno new mail\n", 1, {}, true},
        {"an empty capture", "trcmdkt", kConfig, "", 1, {}, true},
        {"chat alone under trcmdnif", "trcmdnif", kNifConfig, kNifChat, 1, {}, true},
        {"no capture", "trcmdkt", kConfig, std::nullopt, 1,
         {"t.cfg: CMDMAIL=mail.log: No such file or directory (looked for mail.log in {HERE}, the folder the program "
          "runs in, not the configuration's)"},
         true},
        {"an absolute capture, a relative command file", "trcmdkt", configWith("CMDMAIL", "CMDMAIL={HERE}/mail.log"),
         kTurn, 1,
         {"t.cfg: CMDMAIL={HERE}/mail.log is absolute and TRCMDFILE=cmd.txt relative: this run reads {HERE}/mail.log "
          "and appends to {HERE}/cmd.txt; give both as absolute paths, as a relative one follows the folder the "
          "program runs in"},
         true},
        // Not exactly: on Windows, where "*" is no character of a name, the deletion says more.
        {"a DELETE pattern", "trcmdkt", kConfig + "DELETE=*.LOG\n", kTurn, 1,
         {"t.cfg: line 10: DELETE=*.LOG names no file: DELETE takes a path, not a pattern, so nothing is deleted for "
          "it; name each file on a DELETE line of its own"},
         false},
        {"a misspelt command file", "trcmdkt", configWith("TRCMDFILE", "TRCMDFILE=TRCMD.TX"), kTurn, 1,
         {"made a new command file, {HERE}/TRCMD.TX (TRCMDFILE=TRCMD.TX); if the game reads another, set TRCMDFILE to "
          "its path"},
         true},
        {"a command file made before", "trcmdkt", configWith("TRCMDFILE", "TRCMDFILE=TRCMD.TX"),
         kTurn + ktMail("TR000789", "[CMD]", "MOVE 3 4\n"), 2, {}, false},
    };
    for (const auto& s : scenes) {
        SCOPED_TRACE(s.note);
        tr::test::TempDir dir;
        const std::string here = std::filesystem::canonical(dir.path()).string();
        const auto placed = [&](std::string text) {
            for (std::size_t at; (at = text.find("{HERE}")) != std::string::npos;) text.replace(at, 6, here);
            return text;
        };
        tr::test::writeFile(dir.file("t.cfg"), crlf(placed(s.config)));
        tr::test::writeFile(dir.file("cmd.txt"), "");  // the command file of all but TRCMDFILE=TRCMD.TX
        tr::test::RunResult result;
        for (int run = 0; run < s.runs; ++run) {
            if (s.capture) tr::test::writeFile(dir.file("mail.log"), crlf(*s.capture));
            result = tr::test::runProgram(s.program, {"t.cfg"}, dir.path());
        }
        result.errors = tr::test::posixPaths(result.errors, here);
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        std::string expected;
        for (const std::string& line : s.said) {
            const std::string shown = std::string(s.program) + ": " + placed(line) + "\n";
            EXPECT_NE(result.errors.find(shown), std::string::npos) << shown << "in:\n" << result.errors;
            expected += shown;
        }
        if (s.exactly) {
            EXPECT_EQ(result.errors, expected);
        }
        // What is no mistake raises no "check ..." and no warning.
        if (s.said.empty()) {
            EXPECT_EQ(result.errors.find("warning"), std::string::npos) << result.errors;
            EXPECT_EQ(result.errors.find("check "), std::string::npos) << result.errors;
            EXPECT_EQ(result.errors.find("made a new command file"), std::string::npos) << result.errors;
        }
    }
}

// A relative CMDMAIL is looked up from the folder the program runs in, as under cron in the
// home folder: the line names the capture that stands beside the configuration.
TEST(OperatorMistakes, ACaptureBesideTheConfigurationIsNamedWhenTheRunLooksElsewhere) {
    tr::test::TempDir dir;
    std::filesystem::create_directory(dir.file("game"));
    tr::test::writeFile(dir.file("game/t.cfg"), crlf(kConfig));
    tr::test::writeFile(dir.file("game/mail.log"), crlf(kCapture));
    auto result = tr::test::runProgram("trcmdkt", {"game/t.cfg"}, dir.path());
    const std::string here = std::filesystem::canonical(dir.path()).string();
    result.errors = tr::test::posixPaths(result.errors, here);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output.ends_with("No CommandMail.\n\n")) << result.output;
    EXPECT_EQ(result.errors, "trcmdkt: game/t.cfg: CMDMAIL=mail.log: No such file or directory (looked for mail.log in " +
                                 here + ", the folder the program runs in, not the configuration's); the "
                                 "configuration's folder holds " + here + "/game/mail.log: run the program from there, "
                                 "or make CMDMAIL absolute\n");
    EXPECT_TRUE(tr::test::fileExists(dir.file("game/mail.log")));
}

struct Stop {
    const char* note;
    const char* program;
    std::string config;  // null text: t.cfg is a directory
    std::string message;
    std::string explanation;
};

TEST(OperatorMistakes, EveryStopIsFollowedByItsReason) {
    const Stop stops[] = {
        {"the configuration is a directory", "trcmdkt", "", "Not found .CFG File!\n", "t.cfg: Is a directory\n"},
        {"TRCMDFILE not set", "trcmdkt", configWith("TRCMDFILE", ""), "Can't Make TR Command File!\n",
         "t.cfg: TRCMDFILE is not set\n"},
        {"IDLEN holds no number", "trcmdkt", configWith("IDLEN", "IDLEN=abc"), "Bad IDLEN in .CFG File!\n",
         "t.cfg: line 9: IDLEN=abc is not a width from 0 to 21\n"},
        {"IDLEN too wide", "trcmdkt", configWith("IDLEN", "IDLEN=22"), "Bad IDLEN in .CFG File!\n",
         "t.cfg: line 9: IDLEN=22 is not a width from 0 to 21\n"},
        {"FHEAD not set", "trcmdvs", configWith("IDLEN", "", configWith("FHEAD", "")),
         "Not found FHEAD in .CFG File!\n", "t.cfg: no line sets FHEAD\n"},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.note);
        tr::test::TempDir dir;
        if (s.config.empty())
            ASSERT_EQ(mkdir(dir.file("t.cfg").c_str(), 0700), 0);
        else
            tr::test::writeFile(dir.file("t.cfg"), crlf(s.config));
        tr::test::writeFile(dir.file("mail.log"), crlf(kCapture));
        auto result = tr::test::runProgram(s.program, {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.output.ends_with(s.message)) << result.output;
        EXPECT_EQ(result.errors, std::string(s.program) + ": " + s.explanation);
        EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    }
}

// A path on standard error is shown in the terminal's encoding: Shift-JIS turned into UTF-8 when
// the locale is UTF-8, bytes that do not convert escaped; under another locale, and on Windows
// when standard error is redirected, the bytes as they are. Standard output keeps its bytes.
TEST(OperatorMistakes, PathsOnStandardErrorAreInTheTerminalsEncoding) {
    // "漢字.log" in Shift-JIS and in UTF-8, and a lead byte with no trail byte after it.
    const std::string kanji = tr::test::bytes("\x8A\xBF\x8E\x9A.log");
    const std::string kanjiUtf8 = tr::test::bytes("\xE6\xBC\xA2\xE5\xAD\x97.log");
    const std::string broken = tr::test::bytes("\x8A\xFF.log");
    // Under wine the name is kept on disk in UTF-8, and a name with no wide form names no file.
    const bool wine = tr::test::throughLauncher();
    const struct {
        const char* locale;
        std::string capture, onDisk, shown;
    } cases[] = {
        {"C.UTF-8", kanji, wine ? kanjiUtf8 : kanji, kanjiUtf8},
        {"en_US.utf8", kanji, wine ? kanjiUtf8 : kanji, kanjiUtf8},
        {"C.UTF-8", broken, broken, "\\x8A\\xFF.log"},
        {"C", kanji, wine ? kanjiUtf8 : kanji, kanji},
    };
    const char* before = std::getenv("LC_ALL");
    const std::string saved = before != nullptr ? before : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Windows looks at no locale; wine itself names files by it, so it keeps the one it runs in.
        if (wine && (c.capture == broken || std::string(c.locale) != "C.UTF-8")) continue;
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(configWith("CMDMAIL", "CMDMAIL=" + c.capture)));
        ASSERT_EQ(mkdir(dir.file(c.onDisk).c_str(), 0700), 0);  // a capture that cannot be read
        ::setenv("LC_ALL", c.locale, 1);
        auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
        const std::string shown = wine ? c.capture : c.shown;  // standard error is redirected there
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.output.ends_with("Can't Read CommandMail!\n"));
        EXPECT_EQ(result.errors, "trcmdkt: " + shown + ": Is a directory\n");
    }
    if (before != nullptr)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

// Standard output that cannot be written: the run is taken back and nothing is deleted; the
// dry run fails too.
TEST(OperatorMistakes, AFullStandardOutputStopsTheRunBeforeItChangesAnything) {
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(kConfig + "DELETE=mail.log\n"));
        tr::test::writeFile(dir.file("mail.log"), crlf(kCapture));
        tr::test::RunLimits full;
        full.outputDeviceFull = true;
        std::vector<std::string> arguments{"t.cfg"};
        if (dryRun) arguments.push_back("--dry-run");
        auto result = tr::test::runProgram("trcmdkt", arguments, dir.path(), full);
        EXPECT_EQ(result.status, 1);
        // The system's reason: No space left on device on Linux, another one under wine.
        EXPECT_TRUE(result.errors.starts_with("trcmdkt: cannot write the output: ")) << result.errors;
        EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;
        EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt")));
        EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    }
}

// A reader that is gone before the program starts (trcmdkt CONFIG | head, once head has ended):
// the first write fails, and the run stops as on any failed write, with status 1, before it
// appends or deletes anything, where SIGPIPE would end it unannounced.
TEST(OperatorMistakes, AReaderThatHasGoneStopsTheRunBeforeItChangesAnything) {
    for (const bool dryRun : {false, true}) {
        SCOPED_TRACE(dryRun ? "dry run" : "real run");
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(kConfig + "DELETE=mail.log\n"));
        tr::test::writeFile(dir.file("mail.log"), crlf(kCapture));
        tr::test::RunLimits gone;
        gone.outputPipeClosed = true;
        std::vector<std::string> arguments{"t.cfg"};
        if (dryRun) arguments.push_back("--dry-run");
        auto result = tr::test::runProgram("trcmdkt", arguments, dir.path(), gone);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.errors.starts_with("trcmdkt: cannot write the output: ")) << result.errors;
        EXPECT_FALSE(tr::test::fileExists(dir.file("cmd.txt")));
        EXPECT_TRUE(tr::test::fileExists(dir.file("mail.log")));
    }
}

}  // namespace
