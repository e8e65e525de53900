#include "config/config_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "config/config_edit.h"
#include "test_support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries walkAll(tr::ConfigStore& store, const char* name = "*") {
    Entries entries;
    for (const char* v = store.findFirst(name, nullptr); v != nullptr; v = store.findNext(nullptr))
        entries.emplace_back(store.foundKey(), v);
    return entries;
}

Entries loadText(const std::string& bytes, unsigned flags = tr::LoadOnCreate) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), bytes);
    tr::ConfigStore store(dir.file("t.cfg").c_str(), flags, '&');
    EXPECT_EQ(store.errorFlags(), 0u);
    return walkAll(store);
}

TEST(ConfigLoad, LinesGiveTheseKeysAndValues) {
    struct {
        std::string line, key, value;
    } cases[] = {
        {"CMDMAIL=D:\\HOST\\MAIL.LOG", "CMDMAIL", "D:\\HOST\\MAIL.LOG"},
        {"  MY KEY  =  a b c ", "MYKEY", "abc"},
        {"NETID", "NETID", ""},
        {"NETID=", "NETID", ""},
        {"=x", "", "x"},
        {"A=b=c", "A", "b"},
        {"A = \"b c\"", "A", "b c"},
        {"A=\"b=c\" tail", "A", "b=c"},
        {"\"K=1\"=v", "K=1", "v"},
        {"A=\"say \\\"hi\\\"\"", "A", "say \"hi\""},
        {"A=\"open", "A", "open"},
        {"A=\"\"", "A", ""},
        {"  #x=1", "#x", "1"},   // a comment only by its first byte
        {"   ", "", ""},         // a line of blanks is an entry too
        {"K=\x83\x5C=", "K", "\x83\x5C"},
        {"K=" + std::string(5000, 'v'), "K", std::string(5000, 'v')},  // any length, whole
        {"K=v\x1A" "ignored", "K", "v"},  // Ctrl-Z ends the file
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(loadText(tr::test::crlf(c.line + "\n")), (Entries{{c.key, c.value}}));
    }
}

TEST(ConfigLoad, CommentsEmptyLinesAndTheLastLine) {
    EXPECT_EQ(loadText("# c\r\n; c\r\n\r\n\n#=1\r\n"), Entries{});
    EXPECT_EQ(loadText("A=1\r\nB=2"), (Entries{{"A", "1"}, {"B", "2"}}));  // last line keeps its byte
    EXPECT_EQ(loadText("A=1\r\n\x1A" "B=2\r\n"), (Entries{{"A", "1"}}));   // Ctrl-Z at a line's start
    EXPECT_EQ(loadText(std::string("\0x=1\r\nA=1\0B=2\r\n", 15)), (Entries{{"", ""}, {"A", "1"}}));  // a NUL ends a line's text
}

TEST(ConfigLoad, MissingFileSetsOpenFailedAndLeavesAUsableStore) {
    tr::ConfigStore store("/nonexistent/t.cfg", tr::LoadOnCreate, '&');
    EXPECT_EQ(store.errorFlags(), static_cast<unsigned>(tr::OpenFailed));
    EXPECT_EQ(store.findFirst("*", "dflt"), std::string("dflt"));
    EXPECT_EQ(store.load("/nonexistent/t.cfg"), -1);
}

TEST(ConfigLoad, AnyLineOrderGivesKeyOrderWithEqualKeysInLineOrder) {
    // Keys from a small alphabet, so that most are repeated: single bytes, double-byte
    // characters (one whose trail byte sorts below a single byte), and case.
    const char* const pieces[] = {"A", "B", "a", "\x82\xA0", "\x82\x40", "Z", "_"};
    std::mt19937 random(5);
    auto randomKey = [&] {
        std::string key;
        for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n) key += pieces[random() % 7];
        return key;
    };
    auto keyOrder = [](const auto& a, const auto& b) { return tr::compareKeys(a.first.c_str(), b.first.c_str()) < 0; };
    tr::test::TempDir dir;
    Entries lines[2];
    for (int file = 0; file < 2; ++file) {
        std::string bytes;
        for (int i = 0; i < 3000; ++i) {
            lines[file].emplace_back(randomKey(), std::to_string(file) + "." + std::to_string(i));
            bytes += lines[file].back().first + "=" + lines[file].back().second + "\r\n";
        }
        tr::test::writeFile(dir.file(std::to_string(file) + ".cfg"), bytes);
    }
    tr::ConfigStore store(dir.file("0.cfg").c_str(), tr::LoadOnCreate, '&');
    Entries expected = lines[0];
    std::stable_sort(expected.begin(), expected.end(), keyOrder);
    EXPECT_EQ(walkAll(store), expected);
    // Removing entries and loading more: the new lines go behind the equal keys already held.
    tr::ConfigEditor editor(store);
    while (editor.removeMatch("A*") == 1) {
    }
    ASSERT_EQ(store.load(dir.file("1.cfg").c_str()), 0);
    std::erase_if(expected, [](const auto& e) { return e.first[0] == 'A'; });
    Entries more = lines[1];
    std::stable_sort(more.begin(), more.end(), keyOrder);
    Entries merged;
    std::merge(expected.begin(), expected.end(), more.begin(), more.end(), std::back_inserter(merged), keyOrder);
    EXPECT_EQ(walkAll(store), merged);
    // A single insert after the load still lands behind its equal keys.
    store.addEntry("B", "last B");
    Entries all = walkAll(store);
    auto lastB = std::find_if(all.rbegin(), all.rend(), [](const auto& e) { return e.first == "B"; });
    ASSERT_NE(lastB, all.rend());
    EXPECT_EQ(lastB->second, "last B");
    EXPECT_TRUE(lastB == all.rbegin() || tr::compareKeys(std::prev(lastB)->first.c_str(), "B") > 0);
}

// A long file in no order, as a large cancel list or a file of many settings is: every line
// comes back, in key order with equal keys in line order, and a walk of one key finds its lines.
TEST(ConfigLoad, TwentyThousandLinesInNoOrderComeBackInKeyOrder) {
    std::mt19937 random(17);
    Entries lines;
    std::string bytes;
    for (int i = 0; i < 20000; ++i) {
        lines.emplace_back(tr::test::joined("K", std::to_string(random() % 3000)), std::to_string(i));
        bytes += lines.back().first + "=" + lines.back().second + "\r\n";
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return tr::compareKeys(a.first.c_str(), b.first.c_str()) < 0; });
    EXPECT_EQ(loadText(bytes), lines);
    Entries ofOneKey;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(ofOneKey),
                 [](const auto& e) { return e.first == "K7"; });
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), bytes);
    tr::ConfigStore store(dir.file("t.cfg").c_str(), tr::LoadOnCreate, '&');
    EXPECT_EQ(walkAll(store, "K7"), ofOneKey);
}

// Lines of every length, some far longer than any block of text the loader reads into, some
// cut at the end of one, and comments between them: every line comes back whole, in either order.
TEST(ConfigLoad, LinesOfAnyLengthComeBackWhole) {
    std::mt19937 random(11);
    Entries lines;
    std::string bytes;
    for (int i = 0; i < 4000; ++i) {
        const std::size_t length = i % 1000 == 999 ? 70000 + random() % 150000 : random() % 600;
        lines.emplace_back(tr::test::joined("K", std::to_string(random() % 50)), std::string(length, static_cast<char>('a' + i % 26)));
        bytes += lines.back().first + "=" + lines.back().second + "\r\n";
        if (i % 7 == 0) bytes += "# " + std::string(random() % 900, 'c') + "\r\n";
    }
    bytes += "LAST=no-newline";
    lines.emplace_back("LAST", "no-newline");
    EXPECT_EQ(loadText(bytes, tr::LoadOnCreate | tr::KeepInsertionOrder), lines);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return tr::compareKeys(a.first.c_str(), b.first.c_str()) < 0; });
    EXPECT_EQ(loadText(bytes), lines);
}

TEST(ConfigOrder, SortedByShiftJisKeysWithEqualKeysInFileOrder) {
    const struct {
        const char* file;
        unsigned flags;
        Entries expected;
        const char* note;
    } rows[] = {
        {"b=1\nA=2\na=3\nB=4\n\x82\xA0=5\nz=6\n", tr::LoadOnCreate,
         {{"A", "2"}, {"B", "4"}, {"a", "3"}, {"b", "1"}, {"z", "6"}, {"\x82\xA0", "5"}},
         "case matters, and a double-byte key sorts after every single-byte one"},
        {"CID=3\nCID=1\nCMDMAIL=m\nCID=2\n", tr::LoadOnCreate,
         {{"CID", "3"}, {"CID", "1"}, {"CID", "2"}, {"CMDMAIL", "m"}}, "equal keys in file order"},
        {"ABCDEFGHJ=1\nABCDEFGH=2\nABCDEFGHI=3\nABCDEFGH\x82\nABCDEFGHI=5\nABCDEFGH=6\n", tr::LoadOnCreate,
         {{"ABCDEFGH", "2"}, {"ABCDEFGH\x82", ""}, {"ABCDEFGH", "6"}, {"ABCDEFGHI", "3"}, {"ABCDEFGHI", "5"},
          {"ABCDEFGHJ", "1"}},
         "keys alike in their first eight characters: told apart by what follows, or equal (a lone lead "
         "byte at the end is the end)"},
        {"\x82\xA0\x82\xA1=1\n\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0=2\n\xDF=3\n\x81\x40=4\n", tr::LoadOnCreate,
         {{"\xDF", "3"}, {"\x81\x40", "4"}, {"\x82\xA0\x82\xA0\x82\xA0\x82\xA0\x82\xA0", "2"}, {"\x82\xA0\x82\xA1", "1"}},
         "double-byte characters by their 16-bit values; half-width katakana before them"},
        {"b=1\nA=2\nb=0\n", tr::LoadOnCreate | tr::KeepInsertionOrder, {{"b", "1"}, {"A", "2"}, {"b", "0"}},
         "KeepInsertionOrder keeps the file's order"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        EXPECT_EQ(loadText(row.file, row.flags), row.expected);
    }
    EXPECT_LT(tr::compareKeys("\xDF", "\x81\x40"), 0);  // every single byte before any double byte
    EXPECT_EQ(tr::compareKeys("a\x82", "a"), 0);        // a lone lead byte at the end is the end
}

TEST(ConfigLookup, WalksRepeatedKeysAndWildcardNames) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), "CID=one\nCMDMAIL=m\nCID=two\nCID=three\nIDLEN=12abc\n");
    tr::ConfigStore store(dir.file("t.cfg").c_str(), tr::LoadOnCreate, '&');
    EXPECT_EQ(store.findNext("before"), std::string("before"));  // no findFirst yet
    EXPECT_STREQ(store.findFirst("CID", nullptr), "one");
    EXPECT_STREQ(store.findNext(nullptr), "two");
    EXPECT_STREQ(store.findNext(nullptr), "three");
    EXPECT_EQ(store.findNext(nullptr), nullptr);
    EXPECT_EQ(store.findNext(nullptr), nullptr);
    EXPECT_STREQ(store.findFirst("C*", nullptr), "one");
    EXPECT_STREQ(store.foundKey(), "CID");
    EXPECT_EQ(walkAll(store, "C*").back(), (std::pair<std::string, std::string>{"CMDMAIL", "m"}));
    EXPECT_EQ(store.findFirst("cid", nullptr), nullptr);  // names match keys byte for byte
    EXPECT_STREQ(store.foundKey(), "CMDMAIL");             // a failed lookup keeps the last key
    EXPECT_EQ(store.findNext("d"), std::string("d"));
    EXPECT_EQ(store.findLong("IDLEN", nullptr), 12);
    EXPECT_EQ(store.findLong("NONE", nullptr), 0);
    EXPECT_EQ(store.findLong("NONE", " -7x"), -7);
    EXPECT_EQ(store.findLong("NONE", "99999999999"), INT32_MAX);
}

// A name without wildcards finds its equals by halving the sorted list: keys that sort as equal
// to it but differ in their bytes stand among them, and are other keys.
TEST(ConfigLookup, KeysThatSortAsEqualAreStillOtherKeys) {
    tr::test::TempDir dir;
    // "A\x81" (a line without "=", so a key with an empty value) sorts as equal to "A".
    tr::test::writeFile(dir.file("t.cfg"), "A=1\nA=2\nA\x81\nA=4\nC=5\n");
    tr::ConfigStore store(dir.file("t.cfg").c_str(), tr::LoadOnCreate, '&');
    EXPECT_STREQ(store.findFirst("A\x81", nullptr), "");
    EXPECT_STREQ(store.findFirst("A", nullptr), "1");
    EXPECT_STREQ(store.findNext(nullptr), "2");
    EXPECT_STREQ(store.findNext(nullptr), "4");
    store.addEntry("A", "x");  // behind the equal keys
    EXPECT_EQ(walkAll(store, "A"), (Entries{{"A", "1"}, {"A", "2"}, {"A", "4"}, {"A", "x"}}));
    EXPECT_EQ(walkAll(store, "A\x81"), (Entries{{"A\x81", ""}}));
    EXPECT_EQ(store.findFirst("B", nullptr), nullptr);  // between two keys: found nowhere
    EXPECT_EQ(store.findNext(nullptr), nullptr);
    EXPECT_STREQ(store.findFirst("C", nullptr), "5");
    EXPECT_EQ(walkAll(store, "*").size(), 6u);
}

// The part of the list that holds a key's entries: in a list in key order, the entries that sort
// as equal to it, those whose bytes differ among them; in any other list, all of it.
TEST(ConfigLookup, AKeysRangeHoldsEveryEntryOfTheKey) {
    const auto keysIn = [](std::span<const tr::ConfigEntry> range) {
        std::vector<std::string> keys;
        for (const tr::ConfigEntry& entry : range) keys.emplace_back(entry.key());
        return keys;
    };
    using Keys = std::vector<std::string>;
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), "B=1\nA=2\nA\x81\nCID=3\nA=4\nC=5\nAA=6\n");
    tr::ConfigStore sorted(dir.file("t.cfg").c_str(), tr::LoadOnCreate, '&');
    EXPECT_EQ(keysIn(sorted.keyRange("A")), (Keys{"A", "A\x81", "A"}));
    EXPECT_EQ(keysIn(sorted.keyRange("A\x81")), (Keys{"A", "A\x81", "A"}));
    EXPECT_EQ(keysIn(sorted.keyRange("C")), (Keys{"C"}));
    EXPECT_EQ(keysIn(sorted.keyRange("AB")), Keys{});  // between two keys
    EXPECT_EQ(keysIn(sorted.keyRange("Z")), Keys{});
    const Keys all = keysIn(sorted.entries());
    sorted.append(tr::ConfigEntry("A", "7"));  // behind C: the list is out of key order
    EXPECT_EQ(keysIn(sorted.keyRange("C")).size(), all.size() + 1);
    tr::ConfigStore asGiven(dir.file("t.cfg").c_str(), tr::LoadOnCreate | tr::KeepInsertionOrder, '&');
    EXPECT_EQ(keysIn(asGiven.keyRange("CID")), (Keys{"B", "A", "A\x81", "CID", "A", "C", "AA"}));
    tr::ConfigStore empty("", 0, '&');
    EXPECT_TRUE(empty.keyRange("A").empty());
}

TEST(ConfigStore, FindLongReadsAsAtolDoesAndSaturates) {
    struct Row {
        const char* text;
        std::int32_t value;
    };
    const Row rows[] = {
        {"12", 12},        {"+12", 12},       {"-12", -12},       {" \t\n\v\f\r42", 42},
        {"0042", 42},      {"12abc", 12},     {"x5", 0},          {"", 0},
        {"-", 0},          {"+", 0},          {"+-5", 0},         {"-+5", 0},
        {"--5", 0},        {"- 5", 0},        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},            {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},           {"-99999999999999999999", INT32_MIN},
        {"000000000000000000000007", 7},
    };
    tr::ConfigStore store("", 0, '&');
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("<") + row.text + ">");
        EXPECT_EQ(store.findLong("NONE", row.text), row.value);
    }
}

TEST(ConfigInsert, APendingWalkSeesAnEntryInsertedAhead) {
    tr::ConfigStore store("", 0, '&');
    store.addEntry("A", "1").addEntry("C", "3");
    EXPECT_STREQ(store.findFirst("*", nullptr), "1");
    store.addEntry("B", "2");  // lands in C's place; C moves behind it
    EXPECT_STREQ(store.findNext(nullptr), "2");
    EXPECT_STREQ(store.findNext(nullptr), "3");
    EXPECT_EQ(store.findNext(nullptr), nullptr);
    store.addEntry("D", "4");  // appended where the finished walk stands
    EXPECT_STREQ(store.findNext(nullptr), "4");
    EXPECT_EQ(store.count(), 4u);
    store.clear();
    EXPECT_EQ(store.count(), 0u);
    EXPECT_EQ(store.findFirst("*", nullptr), nullptr);
}

TEST(ConfigInsert, OrderIsTheSameWhateverTheInsertionOrder) {
    // Sorted insertion starts from the last insert where it can; the list must not depend on it.
    tr::ConfigStore store("", 0, '&');
    const char* keys[] = {"M", "C", "C", "Z", "A", "M", "B", "Z", "Y", "A"};
    int i = 0;
    for (const char* k : keys) store.addEntry(k, std::to_string(i++).c_str());
    EXPECT_EQ(walkAll(store), (Entries{{"A", "4"}, {"A", "9"}, {"B", "6"}, {"C", "1"}, {"C", "2"},
                                       {"M", "0"}, {"M", "5"}, {"Y", "8"}, {"Z", "3"}, {"Z", "7"}}));
}

}  // namespace
