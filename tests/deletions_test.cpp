// The deletions judge a file by what its name holds when they look, and delete only that name:
// a file put in its place while the verdict was reached stays, and a link goes without what it
// points at.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "driver/deletions.h"
#include "test_support.h"

namespace {

using tr::test::fileExists;
using tr::test::readFile;
using tr::test::writeFile;

TEST(Deletions, OnlyTheNameThatWasJudgedGoes) {
    struct {
        const char* note;
        bool namedIsLink;          // DELETE names a link to the file
        bool swappedWhileJudged;   // another file is renamed over the name during the probe
        bool nameRemains;
        const char* targetHolds;   // what the link's target holds afterwards
    } rows[] = {
        {"a plain file goes", false, false, false, nullptr},
        {"a file swapped in while it was judged stays", false, true, true, nullptr},
        {"a link goes, its target stays", true, false, false, "target"},
        {"a link swapped for a file while it was judged: the file stays", true, true, true, "target"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const std::string named = dir.file("old.log"), target = dir.file("target.log"), other = dir.file("other.log");
        writeFile(target, "target");
        writeFile(other, "mail not taken yet");
        if (row.namedIsLink)
            std::filesystem::create_symlink(target, named);
        else
            std::filesystem::rename(target, named);
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        tr::Deletions deletions(tr::Notes{"trcmdkt", sink}, sink, false);
        auto probe = [&](const char*, const tr::sys::FileInfo&) -> const char* {
            if (row.swappedWhileJudged) std::filesystem::rename(other, named);
            return nullptr;  // holds nothing a run would take
        };
        EXPECT_TRUE(deletions.run({named.c_str()}, probe));
        std::fclose(sink);
        EXPECT_EQ(fileExists(named), row.nameRemains);
        if (row.swappedWhileJudged) {
            EXPECT_EQ(readFile(named), "mail not taken yet");
        }
        if (row.targetHolds != nullptr) {
            EXPECT_EQ(readFile(target), row.targetHolds);
        }
    }
}

}  // namespace
