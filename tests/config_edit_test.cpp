#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/config_edit.h"
#include "fuzz/fuzz_checks.h"
#include "test_support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(tr::ConfigStore& store) {
    Entries all;
    tr::ConfigEditor edit(store);
    for (long i = 0; const char* key = edit.keyAt(i); ++i) all.emplace_back(key, "");
    std::size_t i = 0;
    for (const char* v = store.findFirst("*", nullptr); v != nullptr; v = store.findNext(nullptr)) all[i++].second = v;
    return all;
}

void fill(tr::ConfigStore& store, const Entries& list) {
    for (const auto& [k, v] : list) store.addEntry(k.c_str(), v.c_str());
}

TEST(ConfigEdit, SettersReplaceTheFirstMatchOrInsert) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    EXPECT_EQ(edit.setInt("IDLEN", 12), 0);
    EXPECT_STREQ(store.findFirst("IDLEN", nullptr), "12");
    EXPECT_EQ(edit.setInt("IDLEN", -5), 1);
    EXPECT_STREQ(store.findFirst("IDLEN", nullptr), "-5");
    EXPECT_EQ(edit.setUnsigned("U", 65535), 0);
    EXPECT_EQ(edit.setLong("L", INT32_MIN), 0);
    EXPECT_EQ(edit.setUnsignedLong("UL", UINT32_MAX), 0);
    EXPECT_STREQ(store.findFirst("U", nullptr), "65535");
    EXPECT_STREQ(store.findFirst("L", nullptr), "-2147483648");
    EXPECT_STREQ(store.findFirst("UL", nullptr), "4294967295");

    store.addEntry("CID", "a").addEntry("CID", "b");
    EXPECT_EQ(edit.setString("C?D", "z"), 1);  // only the first match changes
    EXPECT_STREQ(store.findFirst("CID", nullptr), "z");
    EXPECT_STREQ(store.findNext(nullptr), "b");
    EXPECT_EQ(edit.setString("X*", "w"), 0);  // a wildcard name that finds nothing becomes a key
    EXPECT_STREQ(store.findFirst("X\\*", nullptr), "w");
    edit.setString("CID", "p");
    EXPECT_STREQ(store.findFirst("CID", nullptr), "p");
    edit.setString("NEW", "n");
    EXPECT_STREQ(store.findFirst("NEW", nullptr), "n");
    EXPECT_EQ(edit.formatValue("NEW", ".txt", "d"), "n.txt");
    EXPECT_EQ(edit.formatValue("NONE", ".txt", "d"), "d.txt");
}

TEST(ConfigEdit, AWalkGoesOnAcrossEditsOfOtherKeys) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"DELETE", "1"}, {"DELETE", "2"}, {"DELETE", "3"}, {"NETID", "x"}});
    EXPECT_STREQ(store.findFirst("DELETE", nullptr), "1");
    edit.setString("NETID", "y");
    edit.setString("CMDMAIL", "new");  // inserted ahead of the walk
    EXPECT_EQ(edit.countMatches("*"), 5u);
    EXPECT_EQ(edit.formatValue("NETID", "", nullptr), "y");
    EXPECT_STREQ(store.findNext(nullptr), "2");
    edit.setString("DELETF", "d");  // inserted right at the place the walk examines next
    EXPECT_STREQ(store.findNext(nullptr), "3");
    EXPECT_EQ(store.findNext(nullptr), nullptr);
}

TEST(ConfigEdit, RestoringPutsBackListPositions) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"A", "1"}, {"C", "3"}});
    EXPECT_STREQ(store.findFirst("*", nullptr), "1");
    tr::ConfigCursor cursor;
    edit.saveCursor(cursor);
    store.findFirst("C", nullptr);
    store.addEntry("B", "2");  // lands where C stood
    edit.restoreCursor(cursor);
    EXPECT_STREQ(store.findNext(nullptr), "2");
    EXPECT_STREQ(store.findNext(nullptr), "3");
    edit.restoreCursor(cursor);  // a second restore leaves no pattern
    EXPECT_STREQ(store.findNext("none"), "none");
}

// foundKey names the entry the last successful lookup found, the lookups that operations make on
// the caller's behalf included: no cursor saves it, so a restore leaves it as the lookup did.
TEST(ConfigEdit, FoundKeyIsTheLastSuccessfulLookupsEntry) {
    using Steps = void (*)(tr::ConfigStore&, tr::ConfigEditor&);
    const struct {
        Steps steps;
        const char* foundKey;
        const char* next;  // what findNext gives afterwards
        const char* note;
    } rows[] = {
        {[](tr::ConfigStore& store, tr::ConfigEditor& edit) {
             tr::ConfigCursor cursor;
             edit.saveCursor(cursor);
             store.findFirst("C", nullptr);
             edit.restoreCursor(cursor);
         },
         "C", "2", "a cursor restored after a lookup of another key"},
        {[](tr::ConfigStore&, tr::ConfigEditor& edit) { edit.countMatches("?"); }, "C", "2", "countMatches: its last match"},
        {[](tr::ConfigStore&, tr::ConfigEditor& edit) { edit.setString("B", "x"); }, "B", "x", "a setter: the entry it replaces"},
        {[](tr::ConfigStore&, tr::ConfigEditor& edit) { edit.formatValue("Z", "", "d"); }, "A", "2", "a lookup that finds nothing"},
        {[](tr::ConfigStore& store, tr::ConfigEditor&) { store.addEntry("0", "0"); }, "A", "2",
         "an insertion in front of the entry found"},
        {[](tr::ConfigStore&, tr::ConfigEditor& edit) {
             tr::ConfigStore source("", 0, '&');
             source.addEntry("0", "0").addEntry("A", "a");
             edit.copyMatches(source, "*");
         },
         "A", "a", "a copy in front of it and behind it"},
        {[](tr::ConfigStore&, tr::ConfigEditor& edit) { edit.removeMatch("A"); }, nullptr, "2", "the entry found removed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::ConfigStore store("", 0, '&');
        tr::ConfigEditor edit(store);
        fill(store, {{"A", "1"}, {"B", "2"}, {"C", "3"}});
        ASSERT_STREQ(store.findFirst("*", nullptr), "1");
        row.steps(store, edit);
        EXPECT_STREQ(store.foundKey(), row.foundKey);
        EXPECT_STREQ(store.findNext(nullptr), row.next);
    }
}

TEST(ConfigEdit, RemovalsKeepCountAndAPendingWalk) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"A", "1"}, {"B", "2"}, {"CID", "c1"}, {"CID", "c2"}, {"D", "4"}});
    EXPECT_STREQ(store.findFirst("*", nullptr), "1");
    EXPECT_EQ(edit.removeMatch("B"), 1);  // the entry the walk would examine next
    EXPECT_STREQ(store.findNext(nullptr), "c1");
    edit.removeAllMatches("CID");
    EXPECT_EQ(edit.countMatches("CID"), 0u);
    EXPECT_STREQ(store.findNext(nullptr), "4");
    EXPECT_EQ(edit.removeMatch("none"), 0);
    edit.removeFirstEntry();
    EXPECT_EQ(entries(store), (Entries{{"D", "4"}}));
    EXPECT_EQ(store.count(), 1u);

    tr::ConfigStore deletes("", 0, '&');
    tr::ConfigEditor editDeletes(deletes);
    fill(deletes, {{"DELETE", "a"}, {"DELETE", "b"}, {"DELETE", "c"}});
    EXPECT_EQ(editDeletes.keepAtMost("DELETE", 1), 1u);
    EXPECT_EQ(entries(deletes), (Entries{{"DELETE", "c"}}));
}

TEST(ConfigEdit, KeyAtRemembersTheLastIndex) {
    tr::ConfigStore empty("", 0, '&');
    tr::ConfigEditor editEmpty(empty);
    EXPECT_EQ(editEmpty.keyAt(0), nullptr);
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"A", ""}, {"B", ""}, {"C", ""}});
    EXPECT_STREQ(edit.keyAt(2), "C");
    EXPECT_STREQ(edit.keyAt(-1), "C");
    EXPECT_EQ(edit.keyAt(7), nullptr);
    EXPECT_EQ(edit.keyAt(-1), nullptr);
}

TEST(ConfigEdit, RandomChoices) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"ONE", "only"}, {"M", "1"}, {"M", "2"}, {"M", "3"}});
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(edit.pickRandom("ONE"), "only");
    EXPECT_EQ(edit.pickRandom("NONE"), nullptr);
    EXPECT_EQ(edit.keepRandomOne("NONE"), nullptr);
    std::string longValue(1000, 'v');
    store.addEntry("L", longValue.c_str());
    EXPECT_EQ(edit.keepRandomOne("L"), longValue);  // copied whole
    const char* kept = edit.keepRandomOne("M");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(edit.countMatches("M"), 1u);
    EXPECT_STREQ(store.findFirst("M", nullptr), kept);
}

TEST(ConfigEdit, CopyAndMoveBetweenStores) {
    tr::ConfigStore source("", 0, '&');
    tr::ConfigEditor editSource(source);
    fill(source, {{"CID", "x"}, {"CMDMAIL", "m"}, {"NETID", "n"}});
    tr::ConfigStore copy("", 0, '&');
    tr::ConfigEditor editCopy(copy);
    editCopy.copyMatches(source, "C*");
    EXPECT_EQ(entries(copy), (Entries{{"CID", "x"}, {"CMDMAIL", "m"}}));
    EXPECT_EQ(source.count(), 3u);
    tr::ConfigStore moved("", 0, '&');
    tr::ConfigEditor editMoved(moved);
    editMoved.moveMatches(source, "C*");
    EXPECT_EQ(entries(moved), (Entries{{"CID", "x"}, {"CMDMAIL", "m"}}));
    EXPECT_EQ(entries(source), (Entries{{"NETID", "n"}}));
    editSource.copyMatches(source, "*");  // a store is no source for itself
    EXPECT_EQ(source.count(), 1u);
}

// A store out of key order (an entry appended behind greater keys) is no list that can be
// halved: one insertion walks it from the head. A copy of 40,000 entries into one of 40,000 that
// inserted each took 3.5 s (dev build); added together, they take one merge.
TEST(ConfigEdit, ACopyIntoAStoreOutOfKeyOrderIsOneMerge) {
    constexpr int kEntries = 40000;
    tr::ConfigStore source("", 0, '&');
    tr::ConfigStore store("", 0, '&');
    std::vector<std::string> keys;
    for (int i = 0; i < kEntries; ++i) {
        keys.push_back(std::to_string(100000 + i));
        source.addEntry(keys.back().c_str(), "copied");
        store.addEntry(keys.back().c_str(), "held");
    }
    store.append(tr::ConfigEntry("0", "appended"));
    const auto begun = std::chrono::steady_clock::now();
    tr::ConfigEditor(store).copyMatches(source, "*");
    const auto took = std::chrono::steady_clock::now() - begun;
    // Each copied entry goes in front of the first entry whose key sorts after its own: the last
    // one has none, and goes behind the appended entry.
    Entries expected;
    for (int i = 0; i < kEntries - 1; ++i) {
        expected.emplace_back(keys[i], "held");
        expected.emplace_back(keys[i], "copied");
    }
    expected.insert(expected.end(), {{keys.back(), "held"}, {"0", "appended"}, {keys.back(), "copied"}});
    Entries held;
    for (const tr::ConfigEntry& entry : store.entries()) held.emplace_back(entry.key(), entry.value());
    EXPECT_EQ(held, expected);
    EXPECT_LT(took, std::chrono::seconds(1));
}

TEST(ConfigEdit, PrintListNumbersEveryEntry) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"CMDMAIL", "MAIL.LOG"}, {"NETID", ""}});
    char buffer[128] = {};
    std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
    edit.printList(out);
    std::fclose(out);
    EXPECT_STREQ(buffer, "01 [CMDMAIL]=[MAIL.LOG]\n02 [NETID]\n");
}

// Loading into a store that holds entries, removing them and inserting again: the list must be
// in key order whatever came before (an index of the last insertions once went stale here and
// gave A, C, B, or a crash).
TEST(ConfigEdit, InsertionsAfterRemovalsKeepKeyOrder) {
    const struct {
        const char* loaded;
        const char* removed;
        std::vector<const char*> added;
        Entries expected;
        const char* note;
    } rows[] = {
        {"X=1\n", "*", {"A", "C", "B"}, {{"A", "a"}, {"B", "b"}, {"C", "c"}}, "a loaded store emptied"},
        {"A=1\nB=2\nC=3\n", "*", {"A", "C", "B"}, {{"A", "a"}, {"B", "b"}, {"C", "c"}}, "the keys loaded first"},
        {"A=1\nB=2\nC=3\n", "B", {"B", "A"}, {{"A", "1"}, {"A", "a"}, {"B", "b"}, {"C", "3"}}, "one key removed"},
        {"B=1\nB=2\n", "B", {"C", "A", "B"}, {{"A", "a"}, {"B", "b"}, {"C", "c"}}, "a run of one key removed"},
        {"A=1\nC=3\n", "A", {"A", "B"}, {{"A", "a"}, {"B", "b"}, {"C", "3"}}, "the head removed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        tr::ConfigStore store(dir.file("t.cfg").c_str(), 0, '&');
        tr::ConfigEditor edit(store);
        fill(store, {{"M", "held"}});
        tr::test::writeFile(dir.file("t.cfg"), row.loaded);
        ASSERT_EQ(store.load(), 0);
        edit.removeMatch("M");
        edit.removeAllMatches(row.removed);
        for (const char* key : row.added) store.addEntry(key, std::string(1, static_cast<char>(key[0] + 'a' - 'A')).c_str());
        EXPECT_EQ(entries(store), row.expected);
    }
}

// A cursor saved and never restored, or a store gone before its cursor: neither touches the other
// afterwards.
TEST(ConfigEdit, CursorsAndStoresEndInEitherOrder) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    fill(store, {{"A", "1"}, {"B", "2"}});
    {
        tr::ConfigCursor unrestored;
        edit.saveCursor(unrestored);
    }
    store.addEntry("AA", "3");  // moves the saved positions of every cursor still held
    auto gone = std::make_unique<tr::ConfigStore>("", 0, '&');
    tr::ConfigCursor outlived;
    tr::ConfigEditor(*gone).saveCursor(outlived);
    gone.reset();
    edit.saveCursor(outlived);  // saved again, from another store
    store.addEntry("0", "4");
    edit.restoreCursor(outlived);
    EXPECT_EQ(store.findNext("none"), std::string("none"));  // no findFirst before the save
    EXPECT_EQ(entries(store), (Entries{{"0", "4"}, {"A", "1"}, {"AA", "3"}, {"B", "2"}}));
}

TEST(ConfigEdit, InsertAppendAndPut) {
    tr::ConfigStore store("", 0, '&');
    tr::ConfigEditor edit(store);
    tr::ConfigEntry record("B", "1");
    store.insert(std::move(record)).insert(tr::ConfigEntry("A", "2"));
    store.append(tr::ConfigEntry("0", "appended"));  // at the end, out of key order
    EXPECT_EQ(entries(store), (Entries{{"A", "2"}, {"B", "1"}, {"0", "appended"}}));
    EXPECT_EQ(store.count(), 3u);
    store.insert(tr::ConfigEntry("AA", "3"));  // a walk from the head finds its place
    EXPECT_EQ(entries(store), (Entries{{"A", "2"}, {"AA", "3"}, {"B", "1"}, {"0", "appended"}}));
    edit.put(tr::ConfigEntry("B", "replaced")).addEntry("C", "4");
    edit.put(tr::ConfigEntry("D", "new"));
    EXPECT_STREQ(store.findFirst("B", nullptr), "replaced");
    EXPECT_STREQ(store.findFirst("D", nullptr), "new");
    EXPECT_EQ(store.count(), 6u);
}

// Random runs of every editing operation on two stores, against a linked list kept as plainly as
// the store's list is described: the same entries in the same order after every step, the same
// answer from every lookup, and the same walk after every edit.
TEST(ConfigEdit, RandomEditsAgreeWithAPlainListModel) {
    std::mt19937 random(28);
    for (int scenario = 0; scenario < 3000; ++scenario) {
        std::string bytes(1 + random() % 240, '\0');
        for (char& b : bytes) b = static_cast<char>(random());
        SCOPED_TRACE("scenario " + std::to_string(scenario));
        EXPECT_EQ(tr::fuzz::configEditDisagreement(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "");
    }
}

}  // namespace
