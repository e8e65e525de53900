// Each mail reaches the game once: runs of one program in this process on captures that are kept,
// shown again, or deleted, and the files a run never deletes.
#include <gtest/gtest.h>

#include <cerrno>

#include "capture_cases.h"
#include "fault_injection.h"
#include "ktbbs_fixture.h"
#include "platform/platform.h"
#include "ledger/taken_record.h"
#include "test_support.h"
#include "text/digest.h"
#include "text/text_stream.h"

#include <filesystem>

namespace {

using tr::test::block;
using tr::test::crlf;
using tr::test::ktbbsMail;
using tr::test::summary;

const std::string kBanner = tr::test::banner("Type KTBBS Version 0.03");

struct Scene {
    tr::test::TempDir dir;
    std::string config = dir.file("t.cfg"), capture = dir.file("mail.log"), commands = dir.file("cmd.txt");
    // "{dir}" in more stands for the scene's folder.
    explicit Scene(std::string more, const std::string& mails) {
        for (std::size_t at; (at = more.find("{dir}")) != std::string::npos;) more.replace(at, 5, dir.path());
        tr::test::writeFile(config, crlf(tr::test::ktbbsConfig({.capture = capture, .commands = commands,
                                                                 .idLength = "8", .more = more})));
        tr::test::writeFile(capture, crlf(mails));
    }
    // The new records a run left beside the command file, under the names it made fresh for them.
    int newRecords() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            count += entry.path().filename().string().starts_with("cmd.txt.taken.new") ? 1 : 0;
        return count;
    }
    int run(std::string& output, std::string* notes = nullptr, const char* option = nullptr,
            const tr::RecordClock* clock = nullptr) const {
        return tr::test::runInProcess("trcmdkt", config, output, notes, option, clock);
    }
};

const std::string kTwo = ktbbsMail("ABC12345", "MOVE 1 2\n") + ktbbsMail("DEF67890", "MOVE 3 4\n");
const std::string kTwoBlocks = crlf(block("ABC12345", "MOVE 1 2\n") + block("DEF67890", "MOVE 3 4\n"));

TEST(TakenMail, AKeptCaptureIsTakenOnceHoweverOftenItIsRun) {
    struct {
        const char* note;
        std::string more;
        std::string mails;
        std::string first, second;      // the summaries of two runs in turn
        std::string blocksAfterTwo;
        const char* told;               // by a dry run after the second run; the real runs say nothing of it
    } rows[] = {
        {"kept capture, run twice", "", kTwo, summary(2, 0), summary(0, 0), kTwoBlocks,
         "2 mails taken before would be passed over"},
        {"a mail shown twice in one capture", "", kTwo + ktbbsMail("ABC12345", "MOVE 1 2\n"), summary(2, 0),
         summary(0, 0), kTwoBlocks, "3 mails taken before"},
        {"the same sender, another mail", "", ktbbsMail("ABC12345", "MOVE 1 2\n") + ktbbsMail("ABC12345", "MOVE 1 3\n"),
         summary(2, 0), summary(0, 0), crlf(block("ABC12345", "MOVE 1 2\n") + block("ABC12345", "MOVE 1 3\n")), ""},
        {"cancelled mails count again", "CID=DEF*\n", kTwo, summary(1, 1), summary(0, 1),
         crlf(block("ABC12345", "MOVE 1 2\n")), "1 mail taken before"},
        {"TAKEN=off: every mail as often as it appears", "TAKEN=off\n", kTwo, summary(2, 0), summary(2, 0),
         kTwoBlocks + kTwoBlocks, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Scene scene(row.more, row.mails);
        std::string output, notes;
        EXPECT_EQ(scene.run(output), 0);
        EXPECT_EQ(output, kBanner + row.first);
        EXPECT_EQ(scene.run(output, &notes), 0);
        EXPECT_EQ(output, kBanner + row.second);
        EXPECT_EQ(tr::test::readFile(scene.commands), row.blocksAfterTwo);
        // A log read again and again, as cron does, is normal: nothing on standard error.
        EXPECT_EQ(notes, "");
        EXPECT_EQ(scene.run(output, &notes, "--dry-run"), 0);
        EXPECT_NE(output.find(row.told), std::string::npos) << output;
        EXPECT_TRUE(tr::test::fileExists(scene.capture));
        EXPECT_EQ(tr::test::fileExists(scene.commands + ".taken"), row.more != "TAKEN=off\n");
    }
}

// A later capture that shows a taken mail again, beside a new one: only the new one goes in.
TEST(TakenMail, ALaterCaptureThatShowsATakenMailAgainAddsOnlyTheNewOne) {
    Scene scene("DELETE={dir}/mail.log\n", kTwo);
    std::string output, notes;
    ASSERT_EQ(scene.run(output), 0);
    EXPECT_FALSE(tr::test::fileExists(scene.capture));
    tr::test::writeFile(scene.capture, crlf(ktbbsMail("DEF67890", "MOVE 3 4\n") + ktbbsMail("GHI00000", "NEW\n")));
    ASSERT_EQ(scene.run(output, &notes, "--dry-run"), 0);
    EXPECT_NE(output.find("[DEF67890] already taken 2"), std::string::npos) << output;
    EXPECT_NE(output.find("[GHI00000] command, 1 body lines"), std::string::npos) << output;
    EXPECT_NE(output.find(summary(1, 0)), std::string::npos) << output;
    ASSERT_EQ(scene.run(output, &notes), 0);
    EXPECT_EQ(output, kBanner + summary(1, 0));
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks + crlf(block("GHI00000", "NEW\n")));
    EXPECT_FALSE(tr::test::fileExists(scene.capture));
}

// A mail's head may stand across the end of one read of the capture; its identity is the same
// wherever it stands, so a mail shown again behind other text is still known as taken.
TEST(TakenMail, AMailIsKnownWhereverItsHeadMeetsTheEndOfARead) {
    const std::string mail = ktbbsMail("ABC12345", "MOVE 1 2\n");
    Scene scene("", mail);
    std::string output;
    ASSERT_EQ(scene.run(output), 0);
    ASSERT_EQ(output, kBanner + summary(1, 0));
    const std::size_t read = tr::TextStream::kReadSize;  // what the stream reads at a time
    const std::string bytes = crlf(mail);
    for (std::size_t before = read - bytes.size(); before < read; before += 3) {
        SCOPED_TRACE(before);
        std::string filler;
        while (before - filler.size() > 102) filler += std::string(98, '-') + "\r\n";
        filler += std::string(before - filler.size() - 2, '-') + "\r\n";
        // Text behind the mail, so that the next read fills the whole buffer anew.
        tr::test::writeFile(scene.capture, filler + bytes + filler);
        ASSERT_EQ(scene.run(output), 0);
        EXPECT_EQ(output, kBanner + summary(0, 0));
    }
    EXPECT_EQ(tr::test::readFile(scene.commands), crlf(block("ABC12345", "MOVE 1 2\n")));
}

// A record that cannot be read whole is never read as empty: the run appends nothing and keeps
// the capture.
TEST(TakenMail, ARecordThatCannotBeReadWholeStopsTheRunBeforeItAppends) {
    for (const char* record : {"Thornreach taken mail 1\n", "garbage", ""}) {
        SCOPED_TRACE(record);
        Scene scene("DELETE={dir}/mail.log\n", kTwo);
        tr::test::writeFile(scene.commands, "earlier\r\n");
        tr::test::writeFile(scene.commands + ".taken", record);
        std::string output, notes;
        EXPECT_EQ(scene.run(output, &notes), 1);
        EXPECT_EQ(output, kBanner + "Can't Make TR Command File!\n");
        EXPECT_NE(notes.find("cmd.txt.taken: line "), std::string::npos) << notes;
        EXPECT_NE(notes.find("nothing appended"), std::string::npos) << notes;
        EXPECT_EQ(tr::test::readFile(scene.commands), "earlier\r\n");
        EXPECT_TRUE(tr::test::fileExists(scene.capture));
        EXPECT_FALSE(tr::test::fileExists(scene.commands + ".journal"));
    }
}

TEST(TakenMail, ADeviceAsTheCommandFileHasNoRecordAndNoJournal) {
    Scene scene("", kTwo);
    tr::test::writeFile(scene.config, crlf(tr::test::ktbbsConfig({.capture = scene.capture, .commands = "/dev/null",
                                                                   .idLength = "8"})));
    std::string output, notes;
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(scene.run(output, &notes), 0) << notes;
        EXPECT_EQ(output, kBanner + summary(2, 0));
    }
    EXPECT_FALSE(tr::test::fileExists("/dev/null.taken"));
    EXPECT_FALSE(tr::test::fileExists("/dev/null.journal"));
}

// The files a run must never delete, and the captures it keeps whatever DELETE says.
TEST(TakenMail, DeletionsKeepWhatMayHoldMailNotTakenAndTheRunsOwnFiles) {
    struct {
        const char* note;
        std::string more;    // DELETE lines ({dir} is the scene's folder)
        std::string mails;
        std::string kept;    // a file that must remain
        const char* told;
    } rows[] = {
        {"the command file", "DELETE={dir}/cmd.txt\n", kTwo, "cmd.txt", "cmd.txt: kept: it is the command file"},
        {"the record", "DELETE={dir}/cmd.txt.taken\n", kTwo, "cmd.txt.taken", "kept: it is the record of taken mail"},
        {"the configuration", "DELETE={dir}/t.cfg\n", kTwo, "t.cfg", "t.cfg: kept: it is the configuration file"},
        {"a capture without one header line", "DELETE={dir}/mail.log\n", "no mail in here\n", "mail.log",
         "no line of it is a mail's header line"},
        {"another file with an untaken command mail", "DELETE={dir}/old.log\n", kTwo, "old.log",
         "old.log: kept: it holds a command mail not taken yet"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        Scene scene("", row.mails);
        std::string more = row.more;
        for (std::size_t at; (at = more.find("{dir}")) != std::string::npos;) more.replace(at, 5, scene.dir.path());
        tr::test::writeFile(scene.config, crlf(tr::test::ktbbsConfig({.capture = scene.capture,
                                                                       .commands = scene.commands,
                                                                       .idLength = "8"}) + more));
        tr::test::writeFile(scene.dir.file("old.log"), crlf(ktbbsMail("OLD00000", "OLD\n")));
        std::string output, notes;
        EXPECT_EQ(scene.run(output, &notes), 0);
        EXPECT_TRUE(tr::test::fileExists(scene.dir.file(row.kept)));
        EXPECT_NE(notes.find(row.told), std::string::npos) << notes;
        EXPECT_EQ(scene.run(output, &notes, "--dry-run"), 0);
        EXPECT_NE(output.find("would keep: " + scene.dir.file(row.kept) + " ("), std::string::npos) << output;
    }
}

// The game's side: --repair cuts back a dead run, completes a committed one, appends nothing.
TEST(TakenMail, RepairBringsTheCommandFileToACleanStateAndAppendsNothing) {
    Scene scene("DELETE={dir}/mail.log\n", kTwo);
    tr::test::writeFile(scene.commands, "earlier\r\nStart.FL.Command\r\nhalf");
    tr::test::writeFile(scene.commands + ".journal", "Thornreach command file journal 2\nlength 9 end\n");
    std::string output, notes;
    EXPECT_EQ(scene.run(output, &notes, "--repair"), 0) << notes;
    EXPECT_EQ(output, kBanner);
    EXPECT_EQ(tr::test::readFile(scene.commands), "earlier\r\n");
    EXPECT_FALSE(tr::test::fileExists(scene.commands + ".journal"));
    EXPECT_TRUE(tr::test::fileExists(scene.capture)) << "a repair of an unfinished run deletes nothing";
    // Nothing to repair: still 0, nothing touched.
    EXPECT_EQ(scene.run(output, &notes, "--repair"), 0);
    EXPECT_EQ(tr::test::readFile(scene.commands), "earlier\r\n");
    // A journal that is not one of ours: 1 with the usual message.
    std::filesystem::create_directory(scene.commands + ".journal");
    EXPECT_EQ(scene.run(output, &notes, "--repair"), 1);
    EXPECT_EQ(output, kBanner + "Can't Make TR Command File!\n");
}

TEST(TakenMail, RepairCompletesACommittedRunAndItsDeletions) {
    Scene clean("DELETE={dir}/mail.log\n", kTwo);
    std::string output, notes;
    ASSERT_EQ(clean.run(output), 0);
    const std::string record = tr::test::readFile(clean.commands + ".taken");
    Scene scene("DELETE={dir}/mail.log\n", kTwo);
    tr::test::writeFile(scene.commands, kTwoBlocks);
    tr::test::writeFile(scene.commands + ".taken.new", record);
    tr::test::writeFile(scene.commands + ".journal", "Thornreach command file journal 2\nlength 0 end\ncommitted 2 0 " +
                                                         tr::toHex(tr::digestOf(record)) + " end\n");
    EXPECT_EQ(scene.run(output, &notes, "--repair"), 0) << notes;
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks);
    EXPECT_EQ(tr::test::readFile(scene.commands + ".taken"), record);
    EXPECT_FALSE(tr::test::fileExists(scene.commands + ".taken.new"));
    EXPECT_FALSE(tr::test::fileExists(scene.commands + ".journal"));
    EXPECT_FALSE(tr::test::fileExists(scene.capture)) << "its mails are taken: the capture goes";
}

// The record cannot be renamed into place after the commit: the summary is printed and the run
// ends with status 0, but nothing is deleted and the journal stays; the next run puts the record
// in place and takes nothing again.
TEST(TakenMail, ARecordThatCannotBePutInPlaceLeavesTheJournalForTheNextRun) {
    Scene scene("DELETE={dir}/mail.log\n", kTwo);
    std::string output, notes;
    tr::sys::calls().rename = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    const int status = scene.run(output, &notes);
    tr::sys::calls() = tr::sys::realCalls();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, kBanner + summary(2, 0));
    EXPECT_NE(notes.find("nothing deleted, and the next run puts it in place"), std::string::npos) << notes;
    EXPECT_TRUE(tr::test::fileExists(scene.capture));
    EXPECT_TRUE(tr::test::fileExists(scene.commands + ".journal"));
    EXPECT_EQ(scene.newRecords(), 1);
    EXPECT_EQ(scene.run(output, &notes), 0) << notes;
    EXPECT_EQ(output, kBanner + summary(0, 0));
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks);
    EXPECT_FALSE(tr::test::fileExists(scene.capture));
    EXPECT_FALSE(tr::test::fileExists(scene.commands + ".journal"));
    EXPECT_EQ(scene.newRecords(), 0);
}

// The new record is written under a name the run makes fresh: whatever stands at the name a
// version before used (planted by another account, left by a crash) is neither written through,
// nor replaced, nor blamed.
TEST(TakenMail, TheNewRecordHasANameOfItsOwn) {
    Scene scene("DELETE={dir}/mail.log\n", kTwo);
    tr::test::writeFile(scene.commands + ".taken.new", "planted\n");
    std::string output, notes;
    EXPECT_EQ(scene.run(output, &notes), 0) << notes;
    EXPECT_EQ(output, kBanner + summary(2, 0));
    EXPECT_EQ(tr::test::readFile(scene.commands + ".taken.new"), "planted\n");
    EXPECT_EQ(scene.newRecords(), 1) << "only the planted file";
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks);

}

// No single clock makes everyone forget. A host whose clock runs 401 days ahead renews the
// entries it sees under its own name, and the others keep them: another host's entries go only
// after a much longer bound. A pause of 450 days with right clocks lets the entries of mails
// nobody saw since go, and the record stops growing.
TEST(TakenMail, NoHostsClockMakesTheOthersTakeMailAgain) {
    const long long day = 20000;
    auto at = [](long long onDay, const char* host) { return tr::TakenRecord::clockAt(onDay * 86400 + 3600, host); };
    Scene scene("", kTwo);  // a live log, kept
    std::string output, notes;
    const tr::RecordClock right = at(day, "game"), fast = at(day + 401, "fast");
    ASSERT_EQ(scene.run(output, &notes, nullptr, &right), 0);
    EXPECT_EQ(output, kBanner + summary(2, 0));
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(scene.run(output, &notes, nullptr, &fast), 0) << notes;
        EXPECT_EQ(output, kBanner + summary(0, 0)) << "the fast host's run " << n + 1;
    }
    const tr::RecordClock nextDay = at(day + 1, "game");
    ASSERT_EQ(scene.run(output, &notes, nullptr, &nextDay), 0) << notes;
    EXPECT_EQ(output, kBanner + summary(0, 0)) << "a right clock after the fast one takes nothing again";
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks);

}

TEST(TakenMail, ALongPauseWithRightClocksLetsOldEntriesGo) {
    const long long day = 20000;
    auto at = [](long long onDay) { return tr::TakenRecord::clockAt(onDay * 86400 + 3600, "game"); };
    Scene scene("", kTwo);
    std::string output, notes;
    const tr::RecordClock first = at(day);
    ASSERT_EQ(scene.run(output, &notes, nullptr, &first), 0);
    // The game pauses for 450 days; the next capture holds other mail.
    tr::test::writeFile(scene.capture, crlf(ktbbsMail("GHI00001", "MOVE 5 5\n")));
    std::size_t sizes[3] = {};
    for (int n = 0; n < 3; ++n) {
        const tr::RecordClock clock = at(day + 450 + n);
        ASSERT_EQ(scene.run(output, &notes, nullptr, &clock), 0) << notes;
        sizes[n] = tr::test::readFile(scene.commands + ".taken").size();
    }
    const std::string record = tr::test::readFile(scene.commands + ".taken");
    EXPECT_NE(record.find("end 1 "), std::string::npos) << record << "the two mails nobody saw since are gone";
    EXPECT_EQ(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2], sizes[0]) << "the record stops growing";
}

// A record changed by hand stops the run before anything is appended, naming the line; --repair
// writes a whole record of the lines whose check holds and names the one it dropped; the mail
// of that line is taken again unless --record-taken records it first.
TEST(TakenMail, ADamagedRecordStopsAndRepairKeepsItsSoundLines) {
    Scene scene("", kTwo);
    std::string output, notes;
    ASSERT_EQ(scene.run(output), 0);
    const std::string recordPath = scene.commands + ".taken";
    std::string record = tr::test::readFile(recordPath);
    const std::size_t second = record.find('\n') + 1;  // the first entry's line, line 2
    record[second] = record[second] == '0' ? '1' : '0';
    tr::test::writeFile(recordPath, record);

    EXPECT_EQ(scene.run(output, &notes), 1);
    EXPECT_EQ(output, kBanner + "Can't Make TR Command File!\n");
    EXPECT_NE(notes.find("line 2"), std::string::npos) << notes;
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks) << "nothing appended";

    EXPECT_EQ(scene.run(output, &notes, "--repair"), 0) << notes;
    EXPECT_NE(notes.find(recordPath + ": line 2 dropped"), std::string::npos) << notes;
    EXPECT_EQ(scene.run(output, &notes, "--record-taken"), 0) << notes;
    EXPECT_NE(output.find("recorded as taken"), std::string::npos) << output;
    EXPECT_EQ(scene.run(output, &notes), 0) << notes;
    EXPECT_EQ(output, kBanner + summary(0, 0));
    EXPECT_EQ(tr::test::readFile(scene.commands), kTwoBlocks) << "each mail once";
}

}  // namespace
