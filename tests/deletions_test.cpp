// The deletions judge a file by what its name holds when they look, and delete only that name:
// a file put in its place while the verdict was reached stays, and a link goes without what it
// points at. A name with nothing at it when the run looked is never judged at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ledger/deletions.h"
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
        tr::Deletions deletions(tr::Notes{"trcmdkt", sink});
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

TEST(Deletions, ANameEmptyWhenTheRunLookedIsLeftAlone) {
    struct {
        const char* note;
        bool ownFile;       // the run protects the name (it made its record there since)
        const char* told;   // standard error, or "" for nothing
    } rows[] = {
        {"a file that came since is not judged, and stays", false, ""},
        {"one of the run's own files made since is named as kept", true,
         "trcmdkt: {path}: kept: it is the record of taken mail\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        const std::string path = dir.file("new.log");
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        bool probed = false;
        {
            tr::Deletions deletions(tr::Notes{"trcmdkt", sink});
            if (row.ownFile) deletions.protect(path.c_str(), "it is the record of taken mail");
            deletions.look({path.c_str()});
            writeFile(path, "mail this run has not read");
            deletions.lookAgainAtOwnFiles();
            EXPECT_TRUE(deletions.run([&](const char*, const tr::sys::FileInfo&) -> const char* {
                probed = true;
                return nullptr;  // holds nothing a run would take
            }));
        }
        std::string told(4096, '\0');
        std::rewind(sink);
        told.resize(std::fread(told.data(), 1, told.size(), sink));
        std::fclose(sink);
        std::string expected = row.told;
        if (const auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, path);
        EXPECT_EQ(told, expected);
        EXPECT_FALSE(probed);
        EXPECT_EQ(readFile(path), "mail this run has not read");
    }
}

}  // namespace
