// End to end: paths in the configuration are Shift-JIS bytes, kanji included, and name the same
// files whatever the system's own code page. On POSIX a name is its bytes; the Windows programs
// turn it into the system's wide form, which wine keeps on disk as UTF-8, so each name is written
// here in both forms and the test looks for the one the programs under test make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

struct Name {
    std::string shiftJis;
    std::string utf8;
    // The name as it stands in the directory after the program made or used it.
    std::string onDisk() const { return tr::test::throughLauncher() ? utf8 : shiftJis; }
};

const Name kDelete1{"\x8D\xED\x8F\x9C" "1", "\xE5\x89\x8A\xE9\x99\xA4" "1"};  // 削除1
const Name kDelete2{"\x8D\xED\x8F\x9C" "2", "\xE5\x89\x8A\xE9\x99\xA4" "2"};  // 削除2
// 受信表.LOG: the last kanji's second byte is 0x5C, the byte of a backslash.
const Name kKanjiCapture{"\x8E\xF3\x90\x4D\x95\x5C.LOG", "\xE5\x8F\x97\xE4\xBF\xA1\xE8\xA1\xA8.LOG"};
const Name kKanjiCommands{"\x96\xBD\x97\xDF.TXT", "\xE5\x91\xBD\xE4\xBB\xA4.TXT"};  // 命令.TXT
const Name kAsciiCapture{"MAIL.LOG", "MAIL.LOG"};
const Name kAsciiCommands{"TRCMD.TXT", "TRCMD.TXT"};
const Name kAsciiDelete{"OLD.LOG", "OLD.LOG"};

struct PathCase {
    const char* note;
    Name capture;
    Name commandFile;
    Name deleted;  // named by a DELETE line besides the capture
};

const std::string kMail = "#0001 96/05/12 21:34 ID: ABC12345\ns\ns\ns\n[CMD] orders\n-\nMOVE 1 2\n[END]\n";

TEST(ShiftJisPaths, KanjiNamesReachTheSameFiles) {
    const PathCase cases[] = {
        {"ASCII names", kAsciiCapture, kAsciiCommands, kAsciiDelete},
        {"kanji capture and kanji DELETE", kKanjiCapture, kAsciiCommands, kDelete1},
        {"kanji command file", kAsciiCapture, kKanjiCommands, kDelete1},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.note);
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"),
                            crlf("CMDMAIL=" + c.capture.shiftJis + "\nTRCMDFILE=" + c.commandFile.shiftJis +
                                 "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n"
                                 "IDLEN=8\nDELETE=" + c.deleted.shiftJis + "\nDELETE=" + c.capture.shiftJis + "\n"));
        tr::test::writeFile(dir.file(c.capture.onDisk()), crlf(kMail));
        tr::test::writeFile(dir.file(c.deleted.onDisk()), "old\r\n");
        tr::test::writeFile(dir.file(kDelete2.onDisk()), "kept\r\n");

        tr::test::RunResult result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());

        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(1, 0));
        EXPECT_EQ(tr::test::readFile(dir.file(c.commandFile.onDisk())),
                  crlf(tr::test::block("ABC12345", "MOVE 1 2\n")));
        EXPECT_FALSE(tr::test::fileExists(dir.file(c.capture.onDisk())));
        EXPECT_FALSE(tr::test::fileExists(dir.file(c.deleted.onDisk())));
        EXPECT_TRUE(tr::test::fileExists(dir.file(kDelete2.onDisk())));  // named by no DELETE
    }
}

// The configuration file's own name comes from the command line, which Windows hands over in
// the machine's code page unless the program asks for the wide form.
TEST(ShiftJisPaths, AKanjiConfigurationNameOnTheCommandLine) {
    const Name config{"\x90\xDD\x92\xE8.CFG", "\xE8\xA8\xAD\xE5\xAE\x9A.CFG"};  // 設定.CFG
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file(config.onDisk()),
                        crlf("CMDMAIL=MAIL.LOG\nTRCMDFILE=TRCMD.TXT\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\n"
                             "MAILHEAD=[CMD]*\nMAILEND=[END]*\nIDLEN=8\nDELETE=MAIL.LOG\n"));
    tr::test::writeFile(dir.file("MAIL.LOG"), crlf(kMail));
    tr::test::RunResult result = tr::test::runProgram("trcmdkt", {config.onDisk()}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, tr::test::banner("Type KTBBS Version 0.03") + tr::test::summary(1, 0));
    EXPECT_EQ(tr::test::readFile(dir.file("TRCMD.TXT")), crlf(tr::test::block("ABC12345", "MOVE 1 2\n")));
}

}  // namespace
