// The record of taken mail: what it reads back, what it refuses, what expires, and the journal
// that names it and the capture.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>

#include "ledger/journal.h"
#include "ledger/taken_record.h"
#include "test_support.h"
#include "text/digest.h"

namespace {

using tr::Digest128;
using tr::RecordLoad;
using tr::TakenRecord;
using namespace std::literals;

Digest128 idOf(int n) { return tr::digestOf("mail " + std::to_string(n)); }

TEST(Digest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += static_cast<char>(i * 7);
    for (std::size_t piece : {1u, 3u, 64u, 255u, 1024u, 5000u}) {
        SCOPED_TRACE(piece);
        tr::Digest digest;
        for (std::size_t at = 0; at < text.size(); at += piece) digest.update(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_EQ(digest.value(), tr::digestOf(text));
        EXPECT_EQ(digest.size(), text.size());
    }
    EXPECT_NE(tr::digestOf("a\nb"), tr::digestOf("ab\n"));
}

TEST(Digest, HexReadsBackAndRefusesAnythingElse) {
    const Digest128 id = idOf(1);
    Digest128 back;
    ASSERT_TRUE(tr::fromHex(tr::toHex(id), back));
    EXPECT_EQ(back, id);
    EXPECT_EQ(tr::toHex({0x0123456789abcdefULL, 0xfedcba9876543210ULL}), "fedcba98765432100123456789abcdef");
    for (const char* bad : {"", "0", "FEDCBA98765432100123456789ABCDEF", "fedcba98765432100123456789abcde",
                            "fedcba98765432100123456789abcdef0", "fedcba9876543210 123456789abcdef"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tr::fromHex(bad, back));
    }
}

TEST(TakenRecord, WhatIsTakenReadsBackWithItsTimes) {
    TakenRecord record;
    const long long now = 1766280000, today = TakenRecord::dayOf(now);
    for (int n = 0; n < 100; ++n) EXPECT_TRUE(record.take(idOf(n), now + n));
    EXPECT_FALSE(record.take(idOf(7), now + 500)) << "a mail is taken once";
    EXPECT_TRUE(record.changed());
    TakenRecord back;
    ASSERT_EQ(back.parse(record.text(today), today), RecordLoad::Ok);
    EXPECT_FALSE(back.changed());
    EXPECT_EQ(back.size(), 100u);
    for (int n = 0; n < 100; ++n) {
        const tr::TakenMail* mail = back.find(idOf(n));
        ASSERT_NE(mail, nullptr) << n;
        EXPECT_EQ(mail->takenAt, now + n);
        EXPECT_EQ(mail->seenDay, today);
    }
    EXPECT_EQ(back.find(idOf(100)), nullptr);
    TakenRecord empty;
    ASSERT_EQ(empty.parse(TakenRecord().text(today), today), RecordLoad::Ok);
    EXPECT_EQ(empty.size(), 0u);
}

// Anything but one whole record is refused, and leaves the record empty: a run then stops
// rather than take every mail again.
TEST(TakenRecord, AnythingButOneWholeRecordIsRefused) {
    const std::string heading = "Thornreach taken mail 1\n";
    const std::string line = tr::toHex(idOf(1)) + " 1766280000 20442\n";
    struct {
        std::string text;
        const char* note;
    } rows[] = {
        {"", "empty file"},
        {heading, "no end line: cut short"},
        {heading + line, "cut short after an entry"},
        {heading + line.substr(0, 40), "cut short inside an entry"},
        {heading + line + "end 2\n", "count does not match"},
        {heading + line + "end 1", "end line without its line end"},
        {heading + line + "end 1\nmore\n", "bytes after the end line"},
        {"Thornreach taken mail 2\n" + line + "end 1\n", "a later format"},
        {heading + "FEDCBA98765432100123456789ABCDEF 1 1\nend 1\n", "upper-case digest"},
        {heading + tr::toHex(idOf(1)) + " -1 20442\nend 1\n", "negative time"},
        {heading + tr::toHex(idOf(1)) + "  1 20442\nend 1\n", "two blanks"},
        {heading + tr::toHex(idOf(1)) + " 1 20442 \nend 1\n", "trailing blank"},
        {heading + tr::toHex(idOf(1)) + " 1 20442\r\nend 1\n", "CR LF"},
        {heading + tr::toHex(idOf(1)) + " 99999999999999999999 1\nend 1\n", "time out of range"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        TakenRecord record;
        EXPECT_EQ(record.parse(row.text, 20442), RecordLoad::Malformed);
        EXPECT_EQ(record.size(), 0u);
        EXPECT_EQ(record.find(idOf(1)), nullptr);
    }
    TakenRecord record;
    EXPECT_EQ(record.parse(heading + line + "end 1\n", 20442), RecordLoad::Ok) << "the rows' one good form";
}

// The bytes of a record, as every earlier run wrote them and will read them: a digest with
// every hex digit, times of one digit and of eighteen, and an expired entry left out.
TEST(TakenRecord, IsWrittenInItsOneForm) {
    TakenRecord record;
    record.take({0x0123456789abcdefULL, 0xfedcba9876543210ULL}, 1766280000);
    record.take({0, 0}, 86400 * 20042);
    record.take({~0ULL, 0x00000000000000a0ULL}, 7);
    record.take({1, 1}, 999999999999999999);
    record.see({0, 0}, 20442);
    const std::string text = "Thornreach taken mail 1\n"
                             "fedcba98765432100123456789abcdef 1766280000 20443\n"
                             "00000000000000000000000000000000 1731628800 20442\n"
                             "00000000000000010000000000000001 999999999999999999 11574074074074\n"
                             "end 3\n";
    EXPECT_EQ(record.text(20442), text);
    TakenRecord back;
    ASSERT_EQ(back.parse(text, 20442), RecordLoad::Ok);
    EXPECT_EQ(back.text(20442), text);
}

// A digest is 32 lower-case hex digits, each of them checked: any other byte at any place
// refuses the record, and every hex digit at every place reads back.
TEST(TakenRecord, EveryByteOfADigestIsChecked) {
    const std::string heading = "Thornreach taken mail 1\n", digest = "0123456789abcdeffedcba9876543210";
    const std::string_view notHex = "/:@AFG`g \n\r\0-\x80\xb0\xb9\xe1\xe6\xff"sv;
    for (std::size_t at = 0; at < digest.size(); ++at) {
        for (char byte : notHex) {
            std::string bad = digest;
            bad[at] = byte;
            SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << (static_cast<unsigned>(byte) & 0xFF) << " at " << std::dec << at);
            TakenRecord record;
            EXPECT_EQ(record.parse(heading + bad + " 1 20442\nend 1\n", 20442), RecordLoad::Malformed);
        }
        for (char byte : std::string_view("0123456789abcdef")) {
            std::string good = digest;
            good[at] = byte;
            SCOPED_TRACE(testing::Message() << byte << " at " << at);
            TakenRecord record;
            ASSERT_EQ(record.parse(heading + good + " 1 20442\nend 1\n", 20442), RecordLoad::Ok);
            Digest128 id;
            ASSERT_TRUE(tr::fromHex(good, id));
            EXPECT_NE(record.find(id), nullptr);
        }
    }
    TakenRecord record;
    EXPECT_EQ(record.parse(heading + digest.substr(0, 31) + " 1 20442\nend 1\n", 20442), RecordLoad::Malformed)
        << "31 digits";
    EXPECT_EQ(record.parse(heading + digest + "0 1 20442\nend 1\n", 20442), RecordLoad::Malformed) << "33 digits";
}

// A mail written twice (a record mended by hand) keeps its first line, and the next record
// holds it once.
TEST(TakenRecord, AnEntryWrittenTwiceKeepsItsFirstLine) {
    const std::string hex = tr::toHex(idOf(1));
    const std::string text = "Thornreach taken mail 1\n" + hex + " 100 20442\n" + hex + " 200 20442\n" + tr::toHex(idOf(2)) +
                             " 150 20442\nend 3\n";
    TakenRecord record;
    ASSERT_EQ(record.parse(text, 20442), RecordLoad::Ok);
    EXPECT_EQ(record.size(), 2u);
    EXPECT_TRUE(record.changed());
    ASSERT_NE(record.find(idOf(1)), nullptr);
    EXPECT_EQ(record.find(idOf(1))->takenAt, 100);
    ASSERT_NE(record.find(idOf(2)), nullptr);
    EXPECT_EQ(record.find(idOf(2))->takenAt, 150);
    EXPECT_EQ(record.text(20442),
              "Thornreach taken mail 1\n" + hex + " 100 20442\n" + tr::toHex(idOf(2)) + " 150 20442\nend 2\n");
}

TEST(TakenRecord, AnEntryGoesOnlyOnceItsMailWasNotSeenForTheDaysKept) {
    const long long day = 20000, keep = TakenRecord::kKeepDays;
    TakenRecord record;
    record.take(idOf(1), day * 86400);
    record.take(idOf(2), day * 86400);
    const std::string text = record.text(day);
    struct {
        long long today;
        std::size_t left;
        const char* note;
    } rows[] = {
        {day, 2, "the same day"},
        {day + keep, 2, "the last day kept"},
        {day + keep + 1, 0, "a day later: both gone"},
        {day - 30, 2, "a clock set back keeps them"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        TakenRecord loaded;
        ASSERT_EQ(loaded.parse(text, row.today), RecordLoad::Ok);
        EXPECT_EQ(loaded.size(), row.left);
        EXPECT_EQ(loaded.changed(), row.left != 2) << "an expired entry makes the record worth rewriting";
    }
    // A run that sees a mail renews its entry: it outlives the one that was not seen.
    TakenRecord loaded;
    ASSERT_EQ(loaded.parse(text, day + 10), RecordLoad::Ok);
    ASSERT_NE(loaded.see(idOf(1), day + 10), nullptr);
    EXPECT_TRUE(loaded.changed());
    EXPECT_EQ(loaded.see(idOf(3), day + 10), nullptr);
    TakenRecord later;
    ASSERT_EQ(later.parse(loaded.text(day + keep + 1), day + keep + 1), RecordLoad::Ok);
    EXPECT_NE(later.find(idOf(1)), nullptr);
    EXPECT_EQ(later.find(idOf(2)), nullptr);
    // Seen again the same day, nothing changes: a run that keeps nothing new writes nothing.
    TakenRecord same;
    ASSERT_EQ(same.parse(loaded.text(day + 10), day + 10), RecordLoad::Ok);
    same.see(idOf(1), day + 10);
    EXPECT_FALSE(same.changed());
}

TEST(TakenRecord, OneHundredThousandMailsAreAllFoundAndNoOther) {
    TakenRecord record;
    for (int n = 0; n < 100000; ++n) record.take(idOf(n), 1766280000);
    TakenRecord back;
    ASSERT_EQ(back.parse(record.text(20442), 20442), RecordLoad::Ok);
    ASSERT_EQ(back.size(), 100000u);
    int found = 0, strangers = 0;
    for (int n = 0; n < 100000; ++n) found += back.find(idOf(n)) != nullptr;
    for (int n = 100000; n < 110000; ++n) strangers += back.find(idOf(n)) != nullptr;
    EXPECT_EQ(found, 100000);
    EXPECT_EQ(strangers, 0);
    // Mails that share the low half of their digest are still told apart.
    TakenRecord crowded;
    for (std::uint64_t n = 0; n < 300; ++n) crowded.take({42, n}, 1);
    for (std::uint64_t n = 0; n < 300; ++n) EXPECT_NE(crowded.find({42, n}), nullptr);
    EXPECT_EQ(crowded.find({42, 300}), nullptr);
}

// A record is written as it is made, in pieces: the file holds its one form byte for byte,
// however many pieces that takes, and the digest given is the file's.
TEST(TakenRecord, IsWrittenAsItIsMadeWithItsDigest) {
    tr::test::TempDir dir;
    const std::string path = TakenRecord::pathFor(dir.file("cmd.txt"));
    for (int mails : {0, 1, 1200, 5000}) {  // none, one, about one piece, several
        SCOPED_TRACE(mails);
        TakenRecord record;
        std::string expected = "Thornreach taken mail 1\n";
        for (int n = 0; n < mails; ++n) {
            const Digest128 id{static_cast<std::uint64_t>(n), 0xabcdefULL};
            record.take(id, 1766280000 + n);
            char line[80];
            std::snprintf(line, sizeof line, "0000000000abcdef%016x %d %lld\n", static_cast<unsigned>(n), 1766280000 + n,
                          TakenRecord::dayOf(1766280000 + n));
            expected += line;
        }
        expected += "end " + std::to_string(mails) + "\n";
        Digest128 digest;
        ASSERT_TRUE(tr::writeRecordFile(path, record, 20442, digest));
        // Compared whole, not printed: a record of thousands of lines.
        EXPECT_TRUE(tr::test::readFile(path) == expected);
        EXPECT_EQ(digest, tr::digestOf(expected));
        EXPECT_TRUE(record.text(20442) == expected);
    }
}

TEST(TakenRecord, FilesAreReadWholeOrNotAtAll) {
    tr::test::TempDir dir;
    const std::string path = TakenRecord::pathFor(dir.file("cmd.txt"));
    TakenRecord record;
    EXPECT_EQ(record.load(path, 20442), RecordLoad::Absent);
    record.take(idOf(1), 1766280000);
    const std::string text = record.text(20442);
    ASSERT_TRUE(tr::writeRecordFile(path, text));
    EXPECT_EQ(tr::test::readFile(path), text);
    ASSERT_TRUE(tr::writeRecordFile(path, text)) << "a leftover file of the same name is replaced";
    TakenRecord loaded;
    EXPECT_EQ(loaded.load(path, 20442), RecordLoad::Ok);
    EXPECT_NE(loaded.find(idOf(1)), nullptr);
    Digest128 digest;
    ASSERT_TRUE(tr::digestRecordFile(path, digest));
    EXPECT_EQ(digest, tr::digestOf(text));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(loaded.load(path, 20442), RecordLoad::Unreadable);
    EXPECT_EQ(loaded.size(), 0u);
}

TEST(Journal, EachFormatReadsBackAndATornCommitCountsAsNone) {
    const std::string v2 = "Thornreach command file journal 2\nlength 12 end\n";
    const std::string v1 = "Thornreach command file journal 1\nlength 12 end\n";
    const std::string hex = tr::toHex(idOf(1));
    struct {
        std::string text;
        tr::JournalState state;
        bool committed;
        int format;
        bool wroteRecord;
        const char* note;
    } rows[] = {
        {v2, tr::JournalState::Found, false, 2, false, "begun"},
        {v2 + "committed 3 1 " + hex + " end\n", tr::JournalState::Found, true, 2, true, "committed with a record"},
        {v2 + "committed 3 1 none end\n", tr::JournalState::Found, true, 2, false, "committed without a record"},
        {v2 + "committed 3 1 none 120 " + hex + " end\n", tr::JournalState::Found, true, 2, false,
         "committed without a record, naming the capture"},
        {v2 + "committed 3 1 none 120 " + hex.substr(1) + " end\n", tr::JournalState::Found, false, 2, false,
         "a capture's digest one short"},
        {v2 + "committed 3 1 " + hex.substr(0, 20), tr::JournalState::Found, false, 2, false, "torn commit"},
        {v2 + "committed 3 1 " + hex.substr(0, 31) + " end\n", tr::JournalState::Found, false, 2, false,
         "digest one short"},
        {v2 + "committed 3 1 end\n", tr::JournalState::Found, false, 2, false, "digest left out"},
        {v1 + "committed 10 00000000000000ff 3 1 end\n", tr::JournalState::Found, true, 1, false,
         "the first format's commit"},
        {v2.substr(0, 40), tr::JournalState::Torn, false, 2, false, "torn length"},
        {"Thornreach command file journal 3\nlength 12 end\n", tr::JournalState::Torn, false, 2, false, "unknown format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::JournalRecord record;
        EXPECT_EQ(tr::parseJournal(row.text, record), row.state);
        if (row.state != tr::JournalState::Found) continue;
        EXPECT_EQ(record.length, 12);
        EXPECT_EQ(record.committed, row.committed);
        EXPECT_EQ(record.format, row.format);
        EXPECT_EQ(record.wroteRecord, row.wroteRecord);
        if (row.committed) {
            EXPECT_EQ(record.commands * 10 + record.cancelled, 31);
        }
        if (row.wroteRecord) {
            EXPECT_EQ(record.record, idOf(1));
        }
    }
}

// A capture a run read so far is known again by those bytes at its start: the same file, or
// the same grown; any change in them, or less of them, makes it another. Only a regular file is
// read.
TEST(Journal, ACaptureThatStillBeginsWithTheBytesReadIsTheSameGrown) {
    tr::test::TempDir dir;
    const std::string path = dir.file("mail.log"), read = "#0001 ID: A\nline\n#0002 ID: B\n";
    const Digest128 digest = tr::digestOf(read);
    struct {
        std::string now;
        bool same, grown;
        const char* note;
    } rows[] = {
        {read, true, false, "as it was read"},
        {read + "more\n", true, true, "grown"},
        {read.substr(0, read.size() - 1), false, false, "shorter"},
        {"#0001 ID: a\nline\n#0002 ID: B\nmore\n", false, false, "a byte changed in what was read"},
        {"x" + read, false, false, "a byte put in front"},
        {"", false, false, "emptied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::writeFile(path, row.now);
        bool grown = !row.grown;
        errno = EIO;
        EXPECT_EQ(tr::captureBeginsWith(path.c_str(), read.size(), digest, grown), row.same);
        EXPECT_EQ(grown, row.grown);
        if (!row.same) {
            EXPECT_EQ(errno, 0) << "another capture is no failure";
        }
    }
    bool grown = true;
    tr::test::writeFile(path, read);
    EXPECT_FALSE(tr::captureBeginsWith(path.c_str(), read.size(), tr::digestOf("other"), grown)) << "another digest";
    EXPECT_FALSE(tr::captureBeginsWith(path.c_str(), read.size() + 1, digest, grown)) << "another length";
    EXPECT_FALSE(tr::captureBeginsWith(dir.file("none").c_str(), read.size(), digest, grown));
    EXPECT_EQ(errno, ENOENT);
    // A capture that grows while it is compared is grown.
    static std::string growing;
    growing = path;
    tr::sys::calls().read = [](int fd, void* buffer, std::size_t size) {
        const long long n = tr::sys::realCalls().read(fd, buffer, size);
        tr::test::writeFile(growing, tr::test::readFile(growing) + "more\n");
        return n;
    };
    const bool same = tr::captureBeginsWith(path.c_str(), read.size(), digest, grown);
    tr::sys::calls() = tr::sys::realCalls();
    EXPECT_TRUE(same);
    EXPECT_TRUE(grown) << "grew while it was compared";
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(tr::captureBeginsWith(fifo.c_str(), 0, tr::digestOf(""), grown)) << "a FIFO, without waiting";
    EXPECT_FALSE(tr::captureBeginsWith(dir.path().c_str(), 0, tr::digestOf(""), grown)) << "a folder";
}

}  // namespace
