// The record of taken mail: what it reads back, what it refuses, what a repair keeps of it, what
// expires by whose clock, and the journal that names it and the capture.
#include <gtest/gtest.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "ledger/journal.h"
#include "ledger/taken_record.h"
#include "test_support.h"
#include "text/digest.h"

namespace {

using tr::Digest128;
using tr::RecordClock;
using tr::RecordLoad;
using tr::TakenRecord;
using namespace std::literals;

// The same number gives the same id wherever it is called, so a test can take a mail in one place
// and look it up in another without keeping its digest.
Digest128 idOf(int n) { return tr::digestOf("mail " + std::to_string(n)); }

// A run's clock at the start of a day (UTC) on a host.
RecordClock dayOn(long long day, const char* host = "hostA") { return TakenRecord::clockAt(day * 86400, host); }
const RecordClock kClock = dayOn(20442);

const std::string kHeading = "Thornreach taken mail 2\n", kFirstHeading = "Thornreach taken mail 1\n";

// A line of the second format: its text, a blank, the check of that text and the line end.
std::string checked(const std::string& text) {
    char check[9];
    std::snprintf(check, sizeof check, "%08x", static_cast<unsigned>(tr::digestOf(text).low & 0xFFFFFFFFu));
    return text + " " + check + "\n";
}

std::string hostHex(const char* host) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(TakenRecord::hostIdOf(host)));
    return hex;
}

// An entry line of the second format for mail n, stamped by hostA.
std::string entryLine(int n, long long taken = 1766280000, long long seenDay = 20442) {
    return checked(tr::toHex(idOf(n)) + " " + std::to_string(taken) + " " + std::to_string(seenDay) + " " +
                   hostHex("hostA"));
}

// text with the hex digit at at changed to another.
std::string otherDigitAt(std::string text, std::size_t at) {
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

// Pieces of 256 bytes and more go through the AVX2 steps where the processor has them.
TEST(Digest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
    std::string text;
    // 7 and 256 share no factor, so the low byte of i * 7 passes through all 256 values, NUL and
    // those above 0x7F among them.
    for (int i = 0; i < 3000; ++i) text += static_cast<char>(i * 7);
    for (std::size_t piece : {1u, 3u, 64u, 255u, 1024u, 5000u}) {
        SCOPED_TRACE(piece);
        tr::Digest digest;
        for (std::size_t at = 0; at < text.size(); at += piece) digest.update(text.data() + at, std::min(piece, text.size() - at));
        EXPECT_EQ(digest.value(), tr::digestOf(text));
        EXPECT_EQ(digest.size(), text.size());
    }
    // Both texts hold the same three bytes in another order, so a digest that ignored where a byte
    // stands would fail here.
    EXPECT_NE(tr::digestOf("a\nb"), tr::digestOf("ab\n"));
}

TEST(Digest, HexReadsBackAndRefusesAnythingElse) {
    const Digest128 id = idOf(1);
    Digest128 back;
    ASSERT_TRUE(tr::fromHex(tr::toHex(id), back));
    EXPECT_EQ(back, id);
    // The second word is written first: the hex text starts with the digits of 0xfedcba9876543210
    // and ends with those of the first word.
    EXPECT_EQ(tr::toHex({0x0123456789abcdefULL, 0xfedcba9876543210ULL}), "fedcba98765432100123456789abcdef");
    // The last string has 32 characters, as a digest must, with a blank in place of one digit: the
    // length alone does not refuse it. The upper-case one has the right length too.
    for (const char* bad : {"", "0", "FEDCBA98765432100123456789ABCDEF", "fedcba98765432100123456789abcde",
                            "fedcba98765432100123456789abcdef0", "fedcba9876543210 123456789abcdef"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(tr::fromHex(bad, back));
    }
}

TEST(TakenRecord, WhatIsTakenReadsBackWithItsTimes) {
    TakenRecord record;
    const long long now = 1766280000, today = TakenRecord::dayOf(now);
    for (int n = 0; n < 100; ++n) EXPECT_TRUE(record.take(idOf(n), TakenRecord::clockAt(now + n, "hostA")));
    EXPECT_FALSE(record.take(idOf(7), TakenRecord::clockAt(now + 500, "hostA"))) << "a mail is taken once";
    EXPECT_TRUE(record.changed());
    TakenRecord back;
    ASSERT_EQ(back.parse(record.text(kClock), kClock), RecordLoad::Ok);
    EXPECT_FALSE(back.changed());
    EXPECT_EQ(back.size(), 100u);
    for (int n = 0; n < 100; ++n) {
        const tr::TakenMail* mail = back.find(idOf(n));
        ASSERT_NE(mail, nullptr) << n;
        EXPECT_EQ(mail->takenAt, now + n);
        EXPECT_EQ(mail->seenDay, today);
        EXPECT_EQ(mail->host, kClock.host);
    }
    EXPECT_EQ(back.find(idOf(100)), nullptr);
    TakenRecord empty;
    ASSERT_EQ(empty.parse(TakenRecord().text(kClock), kClock), RecordLoad::Ok);
    EXPECT_EQ(empty.size(), 0u);
}

// Anything but one whole record is refused, and leaves the record empty: a run then stops
// rather than take every mail again. trouble() names the line that is not sound.
TEST(TakenRecord, AnythingButOneWholeRecordIsRefused) {
    const std::string line = tr::toHex(idOf(1)) + " 1766280000 20442\n";  // of the first format
    const std::string entry = entryLine(1);
    const std::string text = tr::toHex(idOf(1)) + " 1766280000 20442 " + hostHex("hostA");
    struct {
        std::string text;
        const char* trouble;
        const char* note;
    } rows[] = {
        {"", "line 1: not the heading", "empty file"},
        {kFirstHeading, "line 2: the end line is missing", "no end line: cut short"},
        {kFirstHeading + line, "line 3: the end line is missing", "cut short after an entry"},
        {kFirstHeading + line.substr(0, 40), "line 2: cut short", "cut short inside an entry"},
        {kFirstHeading + line + "end 2\n", "line 3: the end line's count", "count does not match"},
        {kFirstHeading + line + "end 1", "line 3: cut short", "end line without its line end"},
        {kFirstHeading + line + "end 1\nmore\n", "line 4: text follows", "bytes after the end line"},
        {"Thornreach taken mail 3\n" + entry + checked("end 1"), "line 1: not the heading", "a later format"},
        {kFirstHeading + "FEDCBA98765432100123456789ABCDEF 1 1\nend 1\n", "line 2: not a line", "upper-case digest"},
        {kFirstHeading + tr::toHex(idOf(1)) + " -1 20442\nend 1\n", "line 2", "negative time"},
        {kFirstHeading + tr::toHex(idOf(1)) + "  1 20442\nend 1\n", "line 2", "two blanks"},
        {kFirstHeading + tr::toHex(idOf(1)) + " 1 20442 \nend 1\n", "line 2", "trailing blank"},
        {kFirstHeading + tr::toHex(idOf(1)) + " 1 20442\r\nend 1\n", "line 2", "CR LF"},
        {kFirstHeading + tr::toHex(idOf(1)) + " 99999999999999999999 1\nend 1\n", "line 2", "time out of range"},
        // The second format.
        {kHeading + line + checked("end 1"), "line 2: not a line", "a first-format line under the second heading"},
        {kHeading + entry + "end 1\n", "line 3: not a line", "an end line without its check"},
        {kHeading + text + "\n" + checked("end 1"), "line 2: not a line", "an entry without its check"},
        {kHeading + entry.substr(0, entry.size() - 3), "line 2: cut short", "cut short inside a check"},
        {kHeading + entry + checked("end 1").substr(0, 10), "line 3: cut short", "cut short inside the end line"},
        {kHeading + entry.substr(0, entry.size() - 1) + "0\n" + checked("end 1"), "line 2: not a line",
         "a digit more in the check"},
        {kHeading + checked(text + "0") + checked("end 1"), "line 2: not a line", "a digit more in the host"},
        {kHeading + checked(tr::toHex(idOf(1)) + " 1 20442") + checked("end 1"), "line 2: not a line",
         "no host, with a check"},
        {kHeading + entry + checked("end 2"), "line 3: the end line's count", "count does not match"},
        {kHeading + entry + checked("end 1") + entry, "line 4: text follows", "an entry after the end line"},
        {kHeading + otherDigitAt(entry, 10) + checked("end 1"), "line 2: its check does not hold",
         "a digit of the digest changed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        TakenRecord record;
        EXPECT_EQ(record.parse(row.text, kClock), RecordLoad::Malformed);
        EXPECT_EQ(record.size(), 0u);
        EXPECT_EQ(record.find(idOf(1)), nullptr);
        EXPECT_EQ(record.trouble().substr(0, std::strlen(row.trouble)), row.trouble) << record.trouble();
    }
    for (const std::string& good : {kFirstHeading + line + "end 1\n", kHeading + entry + checked("end 1")}) {
        TakenRecord record;
        EXPECT_EQ(record.parse(good, kClock), RecordLoad::Ok) << "the rows' good forms";
        EXPECT_NE(record.find(idOf(1)), nullptr);
    }
}

// The bytes of a record, as every later run writes and reads them: a digest with every hex
// digit, a time of one digit and the latest the record holds (a clock past it counts as it), two
// hosts' stamps, and an expired entry left out.
// (Until the second format, the record had lines without a host and a check.)
TEST(TakenRecord, IsWrittenInItsOneForm) {
    TakenRecord record;
    const RecordClock other = TakenRecord::clockAt(1766280000, "hostB");
    record.take({0x0123456789abcdefULL, 0xfedcba9876543210ULL}, other);
    record.take({0, 0}, TakenRecord::clockAt(86400 * 20042, "hostA"));
    record.take({~0ULL, 0x00000000000000a0ULL}, TakenRecord::clockAt(7, "hostA"));
    record.take({1, 1}, TakenRecord::clockAt(999999999999999999, "hostA"));
    record.see({0, 0}, kClock);
    const std::string text = "Thornreach taken mail 2\n"
                             "fedcba98765432100123456789abcdef 1766280000 20443 d4d1c149 37e963e3\n"
                             "00000000000000000000000000000000 1731628800 20442 3b9763b6 98af929e\n"
                             "00000000000000010000000000000001 185542587187199 2147483647 3b9763b6 c0cf2af5\n"
                             "end 3 65a0f424\n";
    EXPECT_EQ(hostHex("hostA"), "3b9763b6");
    EXPECT_EQ(hostHex("hostB"), "d4d1c149");
    EXPECT_EQ(record.text(kClock), text);
    TakenRecord back;
    ASSERT_EQ(back.parse(text, kClock), RecordLoad::Ok);
    EXPECT_EQ(back.text(kClock), text);
    // A day past the latest, stamped by a clock far ahead in a record of another build, is read.
    TakenRecord ahead;
    EXPECT_EQ(ahead.parse("Thornreach taken mail 2\n" + checked(tr::toHex(idOf(9)) + " 999999999999999999 11574074074074 " +
                                                                 hostHex("hostA")) +
                              checked("end 1"),
                          kClock),
              RecordLoad::Ok);
    // Each check is of its line's text before it, as the format says.
    for (std::size_t at = text.find('\n') + 1; at < text.size(); at = text.find('\n', at) + 1) {
        const std::string line = text.substr(at, text.find('\n', at) + 1 - at);
        EXPECT_EQ(checked(line.substr(0, line.size() - 10)), line);
    }
}

// A record of the first format is read as it is, its entries stamped by no known host, and is
// written again in the second format at the next commit.
TEST(TakenRecord, AFirstFormatRecordIsReadAndWrittenAgainInTheSecond) {
    const std::string first = kFirstHeading + tr::toHex(idOf(1)) + " 1766280000 20442\n" + tr::toHex(idOf(2)) +
                              " 1766280001 20000\nend 2\n";
    TakenRecord record;
    ASSERT_EQ(record.parse(first, kClock), RecordLoad::Ok);
    EXPECT_TRUE(record.changed()) << "the next commit writes it in the second format";
    ASSERT_NE(record.find(idOf(2)), nullptr);
    EXPECT_EQ(record.find(idOf(2))->takenAt, 1766280001);
    EXPECT_EQ(record.find(idOf(2))->host, 0u);
    const std::string second = record.text(kClock);
    EXPECT_EQ(second, kHeading + checked(tr::toHex(idOf(1)) + " 1766280000 20442 00000000") +
                          checked(tr::toHex(idOf(2)) + " 1766280001 20000 00000000") + checked("end 2"));
    TakenRecord back;
    ASSERT_EQ(back.parse(second, kClock), RecordLoad::Ok);
    EXPECT_FALSE(back.changed());
    // No host's run takes them for its own: they go only by the bound for others' entries.
    TakenRecord later;
    ASSERT_EQ(later.parse(second, dayOn(20000 + TakenRecord::kKeepDays + 1)), RecordLoad::Ok);
    EXPECT_EQ(later.text(dayOn(20000 + TakenRecord::kKeepDays + 1)), second);
}

// Every byte of a line is covered by its check or by the grammar: a byte changed anywhere in an
// entry or the end line refuses the record, naming that line.
TEST(TakenRecord, AByteChangedAnywhereInALineRefusesTheRecord) {
    TakenRecord record;
    record.take(idOf(1), kClock);
    record.take(idOf(2), TakenRecord::clockAt(1766280000, "hostB"));
    const std::string text = record.text(kClock);
    std::size_t line = 1;
    for (std::size_t at = kHeading.size(); at < text.size(); ++at) {
        if (text[at - 1] == '\n') ++line;
        for (char flip : {'\x01', '\x02', '\x20'}) {
            std::string bad = text;
            bad[at] = static_cast<char>(bad[at] ^ flip);
            SCOPED_TRACE(testing::Message() << "byte " << at << " of line " << line << " flipped by " << int{flip});
            TakenRecord damaged;
            ASSERT_EQ(damaged.parse(bad, kClock), RecordLoad::Malformed);
            if (text[at] != '\n') {
                EXPECT_EQ(damaged.trouble().substr(0, 7), "line " + std::to_string(line) + ":");
            }
        }
    }
}

// A digest is 32 lower-case hex digits, each of them checked: any other byte at any place
// refuses the record, and every hex digit at every place reads back. (A record of the first
// format, whose lines have no check to catch such a byte.)
TEST(TakenRecord, EveryByteOfADigestIsChecked) {
    const std::string heading = kFirstHeading, digest = "0123456789abcdeffedcba9876543210";
    const std::string_view notHex = "/:@AFG`g \n\r\0-\x80\xb0\xb9\xe1\xe6\xff"sv;
    for (std::size_t at = 0; at < digest.size(); ++at) {
        for (char byte : notHex) {
            std::string bad = digest;
            bad[at] = byte;
            SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << (static_cast<unsigned>(byte) & 0xFF) << " at " << std::dec << at);
            TakenRecord record;
            EXPECT_EQ(record.parse(heading + bad + " 1 20442\nend 1\n", kClock), RecordLoad::Malformed);
        }
        for (char byte : std::string_view("0123456789abcdef")) {
            std::string good = digest;
            good[at] = byte;
            SCOPED_TRACE(testing::Message() << byte << " at " << at);
            TakenRecord record;
            ASSERT_EQ(record.parse(heading + good + " 1 20442\nend 1\n", kClock), RecordLoad::Ok);
            Digest128 id;
            ASSERT_TRUE(tr::fromHex(good, id));
            EXPECT_NE(record.find(id), nullptr);
        }
    }
    TakenRecord record;
    EXPECT_EQ(record.parse(heading + digest.substr(0, 31) + " 1 20442\nend 1\n", kClock), RecordLoad::Malformed)
        << "31 digits";
    EXPECT_EQ(record.parse(heading + digest + "0 1 20442\nend 1\n", kClock), RecordLoad::Malformed) << "33 digits";
}

// A mail written twice (a record mended by hand) keeps its first line, and the next record
// holds it once.
TEST(TakenRecord, AnEntryWrittenTwiceKeepsItsFirstLine) {
    const std::string hex = tr::toHex(idOf(1));
    const std::string text = kFirstHeading + hex + " 100 20442\n" + hex + " 200 20442\n" + tr::toHex(idOf(2)) +
                             " 150 20442\nend 3\n";
    TakenRecord record;
    ASSERT_EQ(record.parse(text, kClock), RecordLoad::Ok);
    EXPECT_EQ(record.size(), 2u);
    EXPECT_TRUE(record.changed());
    ASSERT_NE(record.find(idOf(1)), nullptr);
    EXPECT_EQ(record.find(idOf(1))->takenAt, 100);
    ASSERT_NE(record.find(idOf(2)), nullptr);
    EXPECT_EQ(record.find(idOf(2))->takenAt, 150);
    EXPECT_EQ(record.text(kClock), kHeading + checked(hex + " 100 20442 00000000") +
                                       checked(tr::toHex(idOf(2)) + " 150 20442 00000000") + checked("end 2"));
}

// What the next record holds of text after a run with clock that sees the mails of seen.
std::vector<int> keptAfter(const std::string& text, const RecordClock& clock, std::initializer_list<int> seen = {}) {
    TakenRecord record;
    EXPECT_EQ(record.parse(text, clock), RecordLoad::Ok);
    for (int n : seen) record.see(idOf(n), clock);
    TakenRecord next;
    EXPECT_EQ(next.parse(record.text(clock), clock), RecordLoad::Ok);
    std::vector<int> kept;
    for (int n = 0; n < 10; ++n)
        if (next.find(idOf(n)) != nullptr) kept.push_back(n);
    return kept;
}

// An entry goes when its mail was not seen for the days kept by the clock of the host that
// stamped it, or for far longer by any other host's; it goes when the record is written, so a
// mail seen by the run keeps it. (Before hosts were noted, a run dropped an old entry as it read
// the record, seen or not.)
TEST(TakenRecord, AnEntryGoesOnlyOnceItsMailWasNotSeenForTheDaysKept) {
    const long long day = 20000, keep = TakenRecord::kKeepDays, others = TakenRecord::kOthersKeepDays;
    TakenRecord record;
    record.take(idOf(1), dayOn(day));
    record.take(idOf(2), dayOn(day));
    record.take(idOf(3), dayOn(day, "hostB"));
    const std::string text = record.text(dayOn(day));
    struct {
        RecordClock clock;
        std::vector<int> left;
        const char* note;
    } rows[] = {
        {dayOn(day), {1, 2, 3}, "the same day"},
        {dayOn(day + keep), {1, 2, 3}, "the last day kept"},
        {dayOn(day + keep + 1), {3}, "a day later: its own go, another host's stay"},
        {dayOn(day + keep + 1, "hostB"), {1, 2}, "a day later on the other host"},
        {dayOn(day + others), {3}, "the last day of another host's"},
        {dayOn(day + others + 1), {}, "a day later: all gone"},
        {dayOn(day - 30), {1, 2, 3}, "a clock set back keeps them"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(keptAfter(text, row.clock), row.left);
        TakenRecord loaded;
        ASSERT_EQ(loaded.parse(text, row.clock), RecordLoad::Ok);
        EXPECT_EQ(loaded.size(), 3u) << "an entry is held while the run goes on: a mail seen keeps it";
        EXPECT_EQ(loaded.changed(), row.left.size() != 3) << "an expired entry makes the record worth rewriting";
    }
    // A run that sees a mail renews its entry, for its own host: it outlives the one that was not
    // seen, also when the run comes after the days kept.
    EXPECT_EQ(keptAfter(text, dayOn(day + 10), {1}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(keptAfter(text, dayOn(day + keep + 1), {1}), (std::vector<int>{1, 3}));
    TakenRecord renewed;
    ASSERT_EQ(renewed.parse(text, dayOn(day + 10, "hostB")), RecordLoad::Ok);
    ASSERT_NE(renewed.see(idOf(1), dayOn(day + 10, "hostB")), nullptr);
    EXPECT_TRUE(renewed.changed());
    EXPECT_EQ(renewed.see(idOf(4), dayOn(day + 10, "hostB")), nullptr);
    EXPECT_EQ(keptAfter(renewed.text(dayOn(day + 10)), dayOn(day + 10 + keep + 1, "hostB")), (std::vector<int>{2}))
        << "host B's stamp of mail 1 goes by host B's clock now";
    // Seen again the same day, nothing changes: a run that keeps nothing new writes nothing.
    TakenRecord same;
    ASSERT_EQ(same.parse(text, dayOn(day)), RecordLoad::Ok);
    same.see(idOf(1), dayOn(day));
    same.see(idOf(3), dayOn(day));
    EXPECT_FALSE(same.changed());
}

// Runs of several hosts on one record, each with the clock it has: one record's text carried
// from run to run, as the runs would leave it.
class ClockScene : public testing::Test {
protected:
    // A run on a capture of these mails: each one the record holds is seen, each other is taken;
    // the new record replaces the old when it changed. The mails taken.
    std::vector<int> run(const RecordClock& clock, std::initializer_list<int> capture) {
        TakenRecord record;
        if (!text.empty()) {
            EXPECT_EQ(record.parse(text, clock), RecordLoad::Ok) << record.trouble();
        }
        std::vector<int> taken;
        for (int n : capture)
            if (record.see(idOf(n), clock) == nullptr && record.take(idOf(n), clock)) taken.push_back(n);
        if (record.changed()) text = record.text(clock);
        return taken;
    }
    std::size_t entries() {
        TakenRecord record;
        EXPECT_EQ(record.parse(text, kClock), RecordLoad::Ok);
        return record.size();
    }
    std::string text;
    const std::vector<int> none = {};  // no mail taken
};

// A host whose clock is 401 days ahead runs twice on its own capture: the other host's runs on
// its kept live log take none of its mails again.
TEST_F(ClockScene, AHostFarAheadMakesNoOtherHostTakeMailAgain) {
    const long long day = 20442;
    EXPECT_EQ(run(dayOn(day, "right"), {1, 2, 3}), (std::vector<int>{1, 2, 3})) << "the live log, first read";
    EXPECT_EQ(run(dayOn(day + 401, "fast"), {7, 8}), (std::vector<int>{7, 8}));
    EXPECT_EQ(run(dayOn(day + 401, "fast"), {7, 8}), none);
    EXPECT_EQ(run(dayOn(day + 1, "right"), {1, 2, 3, 4}), (std::vector<int>{4})) << "the live log, grown";
    EXPECT_EQ(run(dayOn(day + 2, "right"), {1, 2, 3, 4}), none);
    EXPECT_EQ(run(dayOn(day + 30, "right"), {1, 2, 3, 4}), none);
    EXPECT_EQ(run(dayOn(day + 401, "fast"), {7, 8, 1}), none) << "nor does it take the live log's mails again";
    EXPECT_EQ(entries(), 6u);
}

// The game pauses 450 days with right clocks: each host's first run drops the entries that host
// stamped and no run has seen since, another host's stay until that host runs, the mails still
// in a kept capture keep theirs, and the record stops growing.
TEST_F(ClockScene, ALongPauseWithRightClocksStillLetsOldEntriesGo) {
    const long long day = 20442;
    run(dayOn(day, "hostA"), {1, 2, 3});
    run(dayOn(day, "hostB"), {4, 5});
    ASSERT_EQ(entries(), 5u);
    EXPECT_EQ(run(dayOn(day + 450, "hostA"), {3, 6}), (std::vector<int>{6})) << "mail 3 is still in a kept capture";
    EXPECT_EQ(entries(), 4u) << "mails 1 and 2 went; host B's stay";
    EXPECT_EQ(run(dayOn(day + 451, "hostB"), {7}), (std::vector<int>{7}));
    EXPECT_EQ(entries(), 3u) << "mails 4 and 5 went";
    for (long long later = 452; later < 460; ++later) run(dayOn(day + later, "hostA"), {3, 6});
    EXPECT_EQ(entries(), 3u);
}

// A time in the record ahead of the run's clock is read, never a stop, and keeps its entry; a
// clock before 1970 or past what the record can write is held to what it can.
TEST_F(ClockScene, AnyClockGivesARecordThatReadsBack) {
    const RecordClock early = TakenRecord::clockAt(-5, "hostA");
    EXPECT_EQ(early.now, 0);
    EXPECT_EQ(early.today, 0);
    const RecordClock late = TakenRecord::clockAt(LLONG_MAX, "hostA");
    EXPECT_EQ(late.now, TakenRecord::kLatestTime);
    EXPECT_EQ(late.today, TakenRecord::dayOf(TakenRecord::kLatestTime));
    EXPECT_EQ(run(late, {1}), (std::vector<int>{1}));
    EXPECT_EQ(run(early, {2}), (std::vector<int>{2}));
    EXPECT_EQ(run(kClock, {1, 2, 3}), (std::vector<int>{3})) << "read by a clock between the two";
    TakenRecord record;
    ASSERT_EQ(record.parse(text, kClock), RecordLoad::Ok);
    ASSERT_NE(record.find(idOf(1)), nullptr);
    EXPECT_EQ(record.find(idOf(1))->takenAt, TakenRecord::kLatestTime);
    EXPECT_EQ(record.find(idOf(1))->seenDay, late.today) << "a stamp ahead of the run's day stays as it was";
    EXPECT_EQ(run(early, {}), none);
    EXPECT_EQ(entries(), 3u);
}

TEST(TakenRecord, EachHostHasItsOwnId) {
    EXPECT_NE(TakenRecord::hostIdOf("hostA"), TakenRecord::hostIdOf("hostB"));
    EXPECT_EQ(TakenRecord::hostIdOf("hostA"), TakenRecord::hostIdOf("hostA"));
    EXPECT_NE(TakenRecord::hostIdOf(""), 0u) << "0 stands for an entry of no known host";
    EXPECT_EQ(TakenRecord::systemClock().host, TakenRecord::hostIdOf(tr::sys::hostName()));
}

TEST(TakenRecord, OneHundredThousandMailsAreAllFoundAndNoOther) {
    TakenRecord record;
    for (int n = 0; n < 100000; ++n) record.take(idOf(n), kClock);
    TakenRecord back;
    ASSERT_EQ(back.parse(record.text(kClock), kClock), RecordLoad::Ok);
    ASSERT_EQ(back.size(), 100000u);
    int found = 0, strangers = 0;
    for (int n = 0; n < 100000; ++n) found += back.find(idOf(n)) != nullptr;
    for (int n = 100000; n < 110000; ++n) strangers += back.find(idOf(n)) != nullptr;
    EXPECT_EQ(found, 100000);
    EXPECT_EQ(strangers, 0);
    // Mails that share the low half of their digest are still told apart: those that share the
    // top of the high half too, and those that differ only there.
    TakenRecord crowded;
    for (std::uint64_t n = 0; n < 300; ++n) {
        EXPECT_TRUE(crowded.take({42, n}, kClock));
        EXPECT_TRUE(crowded.take({42, (n + 1) << 40}, kClock));
    }
    EXPECT_EQ(crowded.size(), 600u);
    for (std::uint64_t n = 0; n < 300; ++n) {
        EXPECT_NE(crowded.find({42, n}), nullptr);
        EXPECT_NE(crowded.find({42, (n + 1) << 40}), nullptr);
    }
    EXPECT_EQ(crowded.find({42, 300}), nullptr);
    EXPECT_EQ(crowded.find({42, 301ULL << 40}), nullptr);
}

// A record is written as it is made, in pieces: the file holds its one form byte for byte,
// however many pieces that takes, and the digest given is the file's.
TEST(TakenRecord, IsWrittenAsItIsMadeWithItsDigest) {
    tr::test::TempDir dir;
    const std::string path = TakenRecord::pathFor(dir.file("cmd.txt"));
    // None, one, about one piece, several, and past the mebibyte after which the written bytes
    // are sent on to storage.
    for (int mails : {0, 1, 1200, 5000, 20000}) {
        SCOPED_TRACE(mails);
        TakenRecord record;
        std::string expected = kHeading;
        for (int n = 0; n < mails; ++n) {
            const Digest128 id{static_cast<std::uint64_t>(n), 0xabcdefULL};
            record.take(id, TakenRecord::clockAt(1766280000 + n, "hostA"));
            char line[80];
            std::snprintf(line, sizeof line, "0000000000abcdef%016x %d %lld %s", static_cast<unsigned>(n), 1766280000 + n,
                          TakenRecord::dayOf(1766280000 + n), hostHex("hostA").c_str());
            expected += checked(line);
        }
        expected += checked("end " + std::to_string(mails));
        Digest128 digest;
        ASSERT_TRUE(tr::writeRecordFile(path, record, kClock, digest));
        // Compared whole, not printed: a record of thousands of lines.
        EXPECT_TRUE(tr::test::readFile(path) == expected);
        EXPECT_EQ(digest, tr::digestOf(expected));
        EXPECT_TRUE(record.text(kClock) == expected);
    }
}

TEST(TakenRecord, FilesAreReadWholeOrNotAtAll) {
    tr::test::TempDir dir;
    const std::string path = TakenRecord::pathFor(dir.file("cmd.txt"));
    TakenRecord record;
    EXPECT_EQ(record.load(path, kClock), RecordLoad::Absent);
    record.take(idOf(1), kClock);
    const std::string text = record.text(kClock);
    ASSERT_TRUE(tr::writeRecordFile(path, text));
    EXPECT_EQ(tr::test::readFile(path), text);
    ASSERT_TRUE(tr::writeRecordFile(path, text)) << "a leftover file of the same name is replaced";
    TakenRecord loaded;
    EXPECT_EQ(loaded.load(path, kClock), RecordLoad::Ok);
    EXPECT_NE(loaded.find(idOf(1)), nullptr);
    Digest128 digest;
    ASSERT_TRUE(tr::digestRecordFile(path, digest));
    EXPECT_EQ(digest, tr::digestOf(text));
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(loaded.load(path, kClock), RecordLoad::Unreadable);
    EXPECT_EQ(loaded.size(), 0u);
}

// A repair keeps every entry whose line is sound and names each line it left out, or found
// missing; what it keeps is a whole record.
TEST(TakenRecord, ARepairKeepsEverySoundLine) {
    TakenRecord sound;
    for (int n = 1; n <= 4; ++n) sound.take(idOf(n), kClock);
    const std::string text = sound.text(kClock);  // heading, mails 1 to 4 on lines 2 to 5, end line 6
    std::vector<std::size_t> starts{0};
    for (std::size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) starts.push_back(at + 1);
    starts.push_back(text.size());
    // Lines from to to, counted from 1.
    auto lines = [&](std::size_t from, std::size_t to) {
        return text.substr(starts[from - 1], starts[to] - starts[from - 1]);
    };
    const std::string changedDigit = otherDigitAt(text, starts[2] + 5);
    std::string joined = text;
    joined[starts[3] - 1] = ' ';
    struct Dropped {
        long long line;
        const char* why;
    };
    struct {
        std::string text;
        std::vector<int> kept;
        std::vector<Dropped> dropped;
        const char* note;
    } rows[] = {
        {text, {1, 2, 3, 4}, {}, "a whole record"},
        {changedDigit, {1, 3, 4}, {{3, "its check does not hold"}}, "a digit of a digest changed"},
        {lines(1, 4) + lines(5, 5).substr(0, 20), {1, 2, 3},
         {{5, "cut short"}, {6, "the end line is missing"}}, "cut short inside a line"},
        {lines(1, 3) + lines(5, 6), {1, 2, 4}, {{5, "the end line counts 4 entries where 3 lines stand"}},
         "a line taken out"},
        {joined, {1, 4}, {{3, "not a line"}, {5, "the end line counts 4 entries where 3"}},
         "a line end changed: two lines joined"},
        {"Thornreach taken mile 2\n" + lines(2, 6), {1, 2, 3, 4}, {{1, "not the heading"}}, "the heading changed"},
        {lines(2, 6), {1, 2, 3, 4}, {}, "no heading: the lines say by their checks that they are sound"},
        {lines(1, 5) + "end 4 0000000\n", {1, 2, 3, 4}, {{6, "not a line"}}, "the end line's check cut"},
        {lines(1, 6) + lines(6, 6), {1, 2, 3, 4}, {{7, "a second end line"}}, "the end line twice"},
        {kFirstHeading + tr::toHex(idOf(1)) + " 1 20442\n" + tr::toHex(idOf(2)) + " 1 2044", {1},
         {{3, "cut short"}, {4, "the end line is missing"}}, "a first-format record cut short"},
        {"garbage\n", {}, {{1, "not the heading"}, {2, "the end line is missing"}}, "no record at all"},
        {"", {}, {{1, "the end line is missing"}}, "an empty file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        TakenRecord record;
        std::vector<tr::DroppedLine> dropped;
        ASSERT_EQ(record.salvageText(row.text, kClock, dropped), RecordLoad::Ok);
        ASSERT_EQ(dropped.size(), row.dropped.size());
        for (std::size_t i = 0; i < dropped.size(); ++i) {
            EXPECT_EQ(dropped[i].line, row.dropped[i].line) << dropped[i].why;
            EXPECT_NE(dropped[i].why.find(row.dropped[i].why), std::string::npos) << dropped[i].why;
        }
        EXPECT_EQ(record.changed(), row.text != text) << "what is not the whole record is written again";
        TakenRecord back;
        ASSERT_EQ(back.parse(record.text(kClock), kClock), RecordLoad::Ok) << "a whole record of what was kept";
        std::vector<int> kept;
        for (int n = 0; n <= 5; ++n)
            if (back.find(idOf(n)) != nullptr) kept.push_back(n);
        EXPECT_EQ(kept, row.kept);
        EXPECT_EQ(back.size(), row.kept.size());
    }
}

// The repair reads the file as a run does: only one that is ours, and what cannot be read is
// told as load() tells it.
TEST(TakenRecord, ARepairReadsTheFileAsARunDoes) {
    tr::test::TempDir dir;
    const std::string path = TakenRecord::pathFor(dir.file("cmd.txt"));
    TakenRecord record;
    std::vector<tr::DroppedLine> dropped;
    EXPECT_EQ(record.salvage(path, kClock, dropped), RecordLoad::Absent);
    record.take(idOf(1), kClock);
    record.take(idOf(2), kClock);
    const std::string text = otherDigitAt(record.text(kClock), kHeading.size() + 3);
    tr::test::writeFile(path, text);
    ::chmod(path.c_str(), 0600);
    TakenRecord loaded;
    EXPECT_EQ(loaded.load(path, kClock), RecordLoad::Malformed);
    EXPECT_EQ(loaded.trouble(), "line 2: its check does not hold: it was changed after it was written");
    ASSERT_EQ(record.salvage(path, kClock, dropped), RecordLoad::Ok);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].line, 2);
    EXPECT_EQ(record.size(), 1u);
    Digest128 digest;
    ASSERT_TRUE(tr::writeRecordFile(path, record, kClock, digest));
    EXPECT_EQ(loaded.load(path, kClock), RecordLoad::Ok);
    EXPECT_EQ(loaded.find(idOf(1)), nullptr);
    EXPECT_NE(loaded.find(idOf(2)), nullptr);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(record.salvage(path, kClock, dropped), RecordLoad::Unreadable);
    EXPECT_EQ(record.size(), 0u);
}

TEST(Journal, EachFormatReadsBackAndATornCommitCountsAsNone) {
    const std::string v2 = "Thornreach command file journal 2\nlength 12 end\n";
    const std::string v1 = "Thornreach command file journal 1\nlength 12 end\n";
    const std::string hex = tr::toHex(idOf(1));
    // The state tells whether the journal's beginning could be read, committed whether a whole
    // commit line follows it. A damaged commit therefore leaves the state Found with committed
    // false, while damage in the first two lines gives Torn. Cutting the second format's text to
    // 40 bytes leaves its 34-byte heading and the bare word "length".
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
        // A torn journal has no fields to rely on, so the format given in those rows is not
        // compared.
        if (row.state != tr::JournalState::Found) continue;
        EXPECT_EQ(record.length, 12);
        EXPECT_EQ(record.committed, row.committed);
        EXPECT_EQ(record.format, row.format);
        EXPECT_EQ(record.wroteRecord, row.wroteRecord);
        if (row.committed) {
            // Both counts are checked at once: 3 commands and 1 cancelled make 31, and the two
            // swapped would make 13. In the first format they stand behind two other fields and
            // must still come out as 3 and 1.
            EXPECT_EQ(record.commands * 10 + record.cancelled, 31);
        }
        if (row.wroteRecord) {
            // The digest is compared only where the commit names a record; a digest behind "none"
            // belongs to the capture and leaves wroteRecord false.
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
