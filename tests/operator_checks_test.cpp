// The mistakes an operator makes in a configuration, as the programs meet them: each draws a line
// on standard error that names it and its place, in the real run as in the dry run, while
// standard output and the exit status stay what they would be without the check; and every
// fatal stop is followed by the line that explains it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

// Nine lines, so that a line added after them is line 10.
const std::string kConfig =
    "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\n"
    "MAILEND=[END]*\nIDLEN=8\n";
const std::string kCapture = "#0001 96/05/12 21:34 ID: BADGUY01\ns\ns\ns\n[CMD]\n-\nMOVE 1 2\n[END]\n";

// kConfig with the line that begins with key's "KEY=" replaced by line, or removed when line is
// empty.
std::string configWith(const std::string& key, const std::string& line) {
    std::string config = kConfig;
    const std::size_t at = config.find(key + "=");
    const std::size_t end = config.find('\n', at) + 1;
    config.replace(at, end - at, line.empty() ? "" : line + "\n");
    return config;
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
     "warning: no line of the capture is a mail's header line; check FHEAD\n", 0, 0},
    {"wrong MAILHEAD", "trcmdkt", configWith("MAILHEAD", "MAILHEAD=[CMX]*"),
     "warning: no mark line matched MAILHEAD=[CMX]* after the header line on line 1; check MAILHEAD\n", 0, 0},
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
    {"another host's key", "trcmdnif", "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nFHEAD=#*\n",
     "t.cfg: line 3: FHEAD is not read by trcmdnif (another host's program reads it)\n"
     "warning: no line of the capture is a mail's header line; is it a capture of this host?\n",
     0, 0},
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
        {"FHEAD not set", "trcmdvs", "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n",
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
