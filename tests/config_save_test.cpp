/*
 * Checks that a saved store reads back as the same entries, and that a save which cannot go
 * through leaves the earlier file untouched. saveAndLoad writes a list from one store and loads
 * the file into a second, and walk turns a store into a list of pairs that compares whole, order
 * included. The tests of purging, of saving on destruction and of failures keep hold of the path
 * themselves and compare the bytes on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "config/config_edit.h"
#include "config/config_save.h"
#include "fault_injection.h"
#include "test_support.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// foundKey belongs to the latest match, so key and value are copied together before findNext moves
// on. This uses up the store's one pending walk.
Entries walk(tr::ConfigStore& store) {
    Entries all;
    for (const char* v = store.findFirst("*", nullptr); v != nullptr; v = store.findNext(nullptr))
        all.emplace_back(store.foundKey(), v);
    return all;
}

// The writing store is gone before the second one loads, so the result can only come from the
// file. Only KeepInsertionOrder is handed on to the loader: without it the entries would come back
// in key order.
Entries saveAndLoad(const Entries& list, unsigned flags, std::string* file = nullptr) {
    tr::test::TempDir dir;
    const std::string path = dir.file("t.cfg");
    {
        tr::ConfigStore store(path.c_str(), flags, '&');
        for (const auto& [k, v] : list) store.addEntry(k.c_str(), v.c_str());
        EXPECT_EQ(tr::saveStore(store), 0);
        EXPECT_EQ(store.errorFlags(), 0u);
    }
    if (file != nullptr) *file = tr::test::readFile(path);
    tr::ConfigStore loaded(path.c_str(), tr::LoadOnCreate | (flags & tr::KeepInsertionOrder), '&');
    return walk(loaded);
}

// A value is quoted when it holds something the loader would cut at or drop, such as "=" or a
// blank. Backslashes are doubled only inside quotes, so back\slash goes out as it is while \o/ in
// a quoted value becomes \\o/. An empty value writes the key alone, without "=".
TEST(ConfigSave, LineFormsAndQuoting) {
    struct {
        Entries entries;
        std::string file;
    } cases[] = {
        {{{"CMDMAIL", "MAIL.LOG"}, {"NETID", ""}}, "CMDMAIL=MAIL.LOG\r\nNETID\r\n"},
        {{{"MY KEY", "v"}}, "\"MY KEY\"=v\r\n"},
        {{{"K", "a=b"}}, "K=\"a=b\"\r\n"},
        {{{"K", "say \"hi\" \\o/"}}, "K=\"say \\\"hi\\\" \\\\o/\"\r\n"},
        {{{"K", "back\\slash"}}, "K=back\\slash\r\n"},  // no quoting needed, nothing escaped
        {{{"K\tT", ""}}, "\"K\tT\"\r\n"},
        {{{"K", "\x83\x5C\x83\x5C"}}, "K=\x83\x5C\x83\x5C\r\n"},  // trail bytes 0x5C are not escaped
        {{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file));
        std::string file;
        EXPECT_EQ(saveAndLoad(c.entries, tr::KeepInsertionOrder, &file), c.entries);
        EXPECT_EQ(file, c.file);
    }
}

TEST(ConfigSave, RoundTripKeepsEveryEntryInOrder) {
    // The 400 quotes each gain a backslash, so that value takes 802 bytes in the file with its
    // enclosing pair. The double-byte value has to be quoted for its "=", yet its 0x5C trail bytes
    // must stay single.
    const Entries entries = {
        {"A", "1"},          {"B C", "x y"},      {"E", "a=b=c"},         {"Q", "\"quoted\""},
        {"S", "\\\\share\\"}, {"T", "tab\there"}, {"\x82\xA0", "\x83\x5C=\"\x83\x5C\""},
        {"CID", "one"},      {"CID", "two"},      {"EMPTY", ""},          {"X", std::string(400, '"')},
    };
    EXPECT_EQ(saveAndLoad(entries, tr::KeepInsertionOrder), entries);
    // The expected order comes from a store filled the same way and never saved, so equal keys
    // such as the two CID entries must also keep their order.
    tr::ConfigStore sorted("", 0, '&');
    for (const auto& [k, v] : entries) sorted.addEntry(k.c_str(), v.c_str());
    EXPECT_EQ(saveAndLoad(entries, 0), walk(sorted));
}

// An entry whose line would read back as something else fails the save, and the file stays as
// it was: no line is written that the loader would skip, break in two or cut differently.
TEST(ConfigSave, AnEntryThatWouldNotReadBackIsRefused) {
    // The literal "a\x1A" "b" is split because a hex escape would otherwise take the b as another
    // digit.
    const struct {
        std::string key, value;
        const char* note;
    } rows[] = {
        {"K", "x\nDELETE=/home/op/game.dat", "a newline in a value would make a second line"},
        {"K\nX", "v", "a newline in a key"},
        {"K", "a\rb", "a CR, which the reader drops"},
        {"K\r", "", "a CR in a key with an empty value"},
        {"K", "a\x1A" "b", "a Ctrl-Z, which ends the text for the reader"},
        {"#K", "v", "a key that begins like a comment"},
        {";K", "v", "a key that begins like the other comment"},
        {"#", "", "a comment-like key with an empty value"},
        {"", "", "an empty key and value, an empty line"},
        {"A\x81", "v", "a key ending in a lone lead byte, which would take the \"=\" along"},
        {"A", "b c\x81", "a quoted value ending in a lone lead byte, which would take the quote"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const std::string path = dir.file("t.cfg");
        tr::test::writeFile(path, "OLD=1\r\n");
        tr::ConfigStore store(path.c_str(), tr::KeepInsertionOrder, '&');
        // The bad entry stands between two good ones: the whole save has to fail, not just that
        // line, and the store still holds all three afterwards.
        store.addEntry("A", "1").addEntry(row.key.c_str(), row.value.c_str()).addEntry("Z", "2");
        EXPECT_EQ(tr::saveStore(store), -1);
        EXPECT_EQ(store.errorFlags(), static_cast<unsigned>(tr::WriteFailed));
        EXPECT_EQ(tr::test::readFile(path), "OLD=1\r\n");
        EXPECT_EQ(store.count(), 3u);
    }
    // The nearest entries that do read back are written: a "#" or ";" after the first byte, an
    // empty key with a value, a lone lead byte that ends an unquoted value at the end of the line.
    const Entries near = {{"K#", "v"}, {"K;", ";"}, {"", "x"}, {"A", "v\x81"}, {"\x81\x40", "\x81\x40"}};
    EXPECT_EQ(saveAndLoad(near, tr::KeepInsertionOrder), near);
}

// Only a leading "&" makes a key temporary, so "A&B" stays. The save removes the others from the
// store as well, which leaves the later purge nothing to count.
TEST(ConfigSave, TemporaryKeysArePurgedFromStoreAndFile) {
    tr::test::TempDir dir;
    const std::string path = dir.file("t.cfg");
    tr::ConfigStore store(path.c_str(), tr::PurgeTemporaryKeys, '&');
    store.addEntry("&TMP", "1").addEntry("A&B", "2").addEntry("&", "3");
    EXPECT_EQ(tr::saveStore(store), 0);
    EXPECT_EQ(tr::test::readFile(path), "A&B=2\r\n");
    EXPECT_EQ(walk(store), (Entries{{"A&B", "2"}}));
    EXPECT_EQ(tr::purgeTemporaryKeys(store), 0u);
}

TEST(ConfigSave, SaveOnDestroyWritesTheStore) {
    tr::test::TempDir dir;
    const std::string path = dir.file("t.cfg");
    tr::test::writeFile(path, "A=1\r\n");
    {
        tr::ConfigStore store(path.c_str(), tr::LoadOnCreate | tr::SaveOnDestroy, '&');
        // The editor is a temporary, but its change lives in the store, whose destructor writes
        // the file at the closing brace.
        tr::ConfigEditor(store).setString("B", "2");
    }
    EXPECT_EQ(tr::test::readFile(path), "A=1\r\nB=2\r\n");
}

TEST(ConfigSave, FailuresLeaveTheOldFileAsItWas) {
    tr::ConfigStore nowhere("/nonexistent/dir/t.cfg", 0, '&');
    EXPECT_EQ(tr::saveStore(nowhere), -1);
    EXPECT_EQ(nowhere.errorFlags(), static_cast<unsigned>(tr::OpenFailed));

    tr::test::TempDir dir;
    const std::string path = dir.file("t.cfg");
    tr::test::writeFile(path, "OLD=1\r\n");
    chmod(path.c_str(), 0640);
    tr::ConfigStore store(path.c_str(), tr::LoadOnCreate, '&');
    // These lines come to about 269 KB, enough that the save needs more than one write and the
    // fault on the second can strike.
    for (int i = 0; i < 20000; ++i) store.addEntry(tr::test::joined("K", std::to_string(i)).c_str(), "value");
    // Must match the name saveStore gives its temporary file, since the injector picks its target
    // by this path.
    const std::string temporary = path + "." + std::to_string(getpid()) + ".new";
    const std::pair<const char*, tr::test::Fault> faults[] = {
        {"second write ENOSPC", {tr::test::Call::Write, 2, true, ENOSPC}},
        {"fsync EIO", {tr::test::Call::Sync, 1, false, EIO}},
        {"close EIO", {tr::test::Call::Close, 1, false, EIO}},
    };
    for (const auto& [note, fault] : faults) {
        SCOPED_TRACE(note);
        tr::test::FaultInjector injector(temporary, fault);
        EXPECT_EQ(tr::saveStore(store), -1);
        // Without this check a fault that never fired could go unnoticed.
        EXPECT_GT(injector.failures(), 0);
    }
    EXPECT_EQ(store.errorFlags(), static_cast<unsigned>(tr::WriteFailed));
    EXPECT_EQ(tr::test::readFile(path), "OLD=1\r\n");
    EXPECT_FALSE(tr::test::fileExists(temporary));

    EXPECT_EQ(tr::saveStore(store), 0);
    EXPECT_EQ(store.errorFlags(), static_cast<unsigned>(tr::WriteFailed));  // flags are only added
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The new file has to take over the 0640 set on the old one; the mask drops the file type
    // bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // rfind from position 0 tests only the start of the text. K0 sorts ahead of the loaded OLD, so
    // it opens the file.
    EXPECT_EQ(tr::test::readFile(path).rfind("K0=value\r\n", 0), 0u);
}

}  // namespace
