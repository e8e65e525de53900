// Which words of a command line are options, which is the configuration file, and which are
// refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"

namespace {

struct Row {
    std::vector<std::string> words;  // after the program's name
    const char* configPath;          // null: none
    bool dryRun, help, version;
    const char* unknownOption;       // null: none
};

const Row kRows[] = {
    {{}, nullptr, false, false, false, nullptr},
    {{"a.cfg"}, "a.cfg", false, false, false, nullptr},
    {{"a.cfg", "b.cfg"}, "a.cfg", false, false, false, nullptr},
    {{"--dry-run", "a.cfg"}, "a.cfg", true, false, false, nullptr},
    {{"a.cfg", "--help", "--version"}, "a.cfg", false, true, true, nullptr},
    {{"--", "--help"}, "--help", false, false, false, nullptr},
    {{"--", "--", "x"}, "--", false, false, false, nullptr},
    {{"-"}, "-", false, false, false, nullptr},
    {{"-n", "a.cfg", "-q"}, "a.cfg", false, false, false, "-n"},
    {{"--DRY-RUN"}, nullptr, false, false, false, "--DRY-RUN"},
    {{"a.cfg", "--", "-n"}, "a.cfg", false, false, false, nullptr},
};

TEST(Options, EachWordIsAnOptionTheFileOrIgnored) {
    for (const Row& row : kRows) {
        std::vector<std::string> words = row.words;
        words.insert(words.begin(), "trcmdkt");
        std::string trace;
        for (const std::string& word : words) trace += word + " ";
        SCOPED_TRACE(trace);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const tr::Options options = tr::parseOptions(static_cast<int>(words.size()), argv.data());
        EXPECT_STREQ(options.configPath, row.configPath);
        EXPECT_EQ(options.dryRun, row.dryRun);
        EXPECT_EQ(options.help, row.help);
        EXPECT_EQ(options.version, row.version);
        EXPECT_STREQ(options.unknownOption, row.unknownOption);
    }
}

}  // namespace
