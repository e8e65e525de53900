/*
 * Checks wildcard deletion and the choice of temporary names against real directories that vanish
 * with each test. The deletion test removes files in steps, so each check relies on what the
 * earlier masks left behind. The naming test changes the TMP variable of the whole process and
 * puts it back at its end.
 */
#include "text/file_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

TEST(FileHelpers, DeleteMatchingFilesTakesOrdinaryFilesOnly) {
    tr::test::TempDir dir;
    for (const char* name : {"A.TMP", "b.tmp", "c.log", "noext", ".hidden.tmp"}) tr::test::writeFile(dir.file(name), "x");
    std::filesystem::create_directory(dir.file("sub.tmp"));
    // The mask ignores case, so b.tmp goes as well. ENOENT is the result even though files were
    // deleted; the dot file and the directory stay although their names end in .tmp.
    EXPECT_EQ(tr::deleteMatchingFiles(dir.path().c_str(), "*.TMP"), ENOENT);
    EXPECT_FALSE(tr::test::fileExists(dir.file("A.TMP")));
    EXPECT_FALSE(tr::test::fileExists(dir.file("b.tmp")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("c.log")));
    EXPECT_TRUE(tr::test::fileExists(dir.file(".hidden.tmp")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("sub.tmp")));
    // A slash at the end of the directory is accepted, and "?" stands for the one letter of c.log.
    EXPECT_EQ(tr::deleteMatchingFiles((dir.path() + "/").c_str(), "?.L*"), ENOENT);
    EXPECT_FALSE(tr::test::fileExists(dir.file("c.log")));
    EXPECT_TRUE(tr::test::fileExists(dir.file("noext")));
    // As in DOS, "*.*" also takes a name without a dot.
    tr::deleteMatchingFiles(dir.path().c_str(), "*.*");
    EXPECT_FALSE(tr::test::fileExists(dir.file("noext")));
    EXPECT_NE(tr::deleteMatchingFiles(dir.file("missing").c_str(), "*.*"), 0);
}

TEST(FileHelpers, MakeTempNameSkipsNamesThatExist) {
    tr::test::TempDir dir;
    const char* savedTmp = std::getenv("TMP");
    // Copied because the pointer from getenv may not outlive a change to the environment; later
    // the pointer serves only to tell unset from set.
    std::string saved = savedTmp != nullptr ? savedTmp : "";
    unsetenv("TMP");
    std::string name;
    // With TMP unset, the directory argument decides where the name lies.
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "TR"), dir.file("TR0.$$$"));
    tr::test::writeFile(dir.file("TR0.$$$"), "");
    tr::test::writeFile(dir.file("TR1.$$$"), "");
    // Numbers 0 and 1 are taken, so 2 comes next; the slash already there is not doubled.
    EXPECT_EQ(tr::makeTempName(name, (dir.path() + "/").c_str(), "TR"), dir.file("TR2.$$$"));
    // A known quirk kept on purpose: a directory whose name ends in a backslash or a colon gets
    // no separator, as a DOS directory or drive would not; here that makes a name beside it.
    for (const char* last : {"\\", ":"}) {
        SCOPED_TRACE(last);
        const std::string odd = dir.file(std::string("odd") + last);
        ASSERT_TRUE(std::filesystem::create_directory(odd));
        EXPECT_EQ(tr::makeTempName(name, odd.c_str(), "TR"), odd + "TR0.$$$");
    }
    tr::test::TempDir tmp;
    setenv("TMP", tmp.path().c_str(), 1);
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "TR"), tmp.file("TR0.$$$"));  // TMP comes first
    // A prefix of six letters, or one holding a dot, gives an empty name.
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "TOOLNG"), "");
    EXPECT_EQ(tr::makeTempName(name, dir.path().c_str(), "A.B"), "");
    if (savedTmp != nullptr) setenv("TMP", saved.c_str(), 1); else unsetenv("TMP");
}

}  // namespace
