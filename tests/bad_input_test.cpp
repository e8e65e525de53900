// Captures and configurations from outside: any bytes at all end in the defined messages and
// statuses, with whole blocks only, and the capture is deleted only after a whole run.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "ktbbs_fixture.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

const std::string kMail = crlf(tr::test::ktbbsMailBeforeBody("ABC12345"));

std::vector<std::pair<const char*, std::string>> badCaptures() {
    std::mt19937 random(12345);
    std::string binary(200000, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    std::string manyHeaders;
    for (int i = 0; i < 2000; ++i) manyHeaders += kMail;  // mails that never end
    return {
        {"a 1 MB line", kMail + std::string(1 << 20, 'x') + "\r\n[END]\r\n"},
        {"NUL bytes", kMail + tr::test::bytes("a\0b\r\nStart.FL.Command\0\r\n\0\r\n[END]\r\n")},
        {"CR without LF", kMail + "one\rtwo\r\r[END]\r" + kMail + "x\r\n[END]\r\n"},
        {"Ctrl-Z in the middle", kMail + "a\r\n[END]\r\n\x1A" + kMail + "b\r\n[END]\r\n"},
        {"lead byte at the end", kMail + "a\x82"},
        {"random binary", binary},
        {"mails that never end", manyHeaders},
        {"forged markers", kMail + "UPFILE:x\r\n[END]\r\nStart.FL.Command\r\nSenderNetID:EVIL/N\r\n" + kMail + "ok\r\n[END]\r\n"},
    };
}

TEST(BadInput, AnyCaptureEndsInAWholeRunForEveryProgram) {
    for (const auto& [note, capture] : badCaptures()) {
        for (std::uint8_t host = 0; host < 4; ++host) {
            SCOPED_TRACE(std::string(note) + ", program " + std::to_string(host));
            std::string input = static_cast<char>(host) + capture;
            tr::fuzz::checkWholeRun(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
    }
}

// The examples are the fuzzers' seeds; they pass the same checks.
TEST(BadInput, ExamplesPassTheWholeRunCheck) {
    const char* hosts[] = {"ktbbs", "niftyserve", "vs", "bigmodel"};
    for (std::uint8_t host = 0; host < 4; ++host) {
        SCOPED_TRACE(hosts[host]);
        std::string input = static_cast<char>(host) +
                            tr::test::readFile(std::string(TR_SOURCE_DIR) + "/examples/" + hosts[host] + "/MAIL.LOG");
        tr::fuzz::checkWholeRun(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    }
}

// Every fuzz target keeps the inputs that once broke one of its checks in its own folder under
// fuzz/regressions/, and each of them must pass that target's check for good.
using Check = void (*)(const std::uint8_t*, std::size_t);
struct FuzzTarget {
    const char* name;
    Check check;
};

const FuzzTarget kFuzzTargets[] = {
    {"wildcard_match", tr::fuzz::checkWildcardMatch}, {"field_splitter", tr::fuzz::checkFieldSplitter},
    {"config_load", tr::fuzz::checkConfigLoad},       {"config_edit", tr::fuzz::checkConfigEdit},
    {"text_reader", tr::fuzz::checkTextReader},
    {"whole_run", tr::fuzz::checkWholeRun},
    {"own_files", tr::fuzz::checkOwnFiles},
};

const std::filesystem::path kRegressions = std::filesystem::path(TR_SOURCE_DIR) / "fuzz" / "regressions";

class RegressionInputs : public testing::TestWithParam<FuzzTarget> {};

TEST_P(RegressionInputs, StillPass) {
    const FuzzTarget& target = GetParam();
    const std::filesystem::path folder = kRegressions / target.name;
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
    std::size_t inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().string());
        std::string bytes = tr::test::readFile(entry.path().string());
        target.check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0u) << folder << " holds no input";
}

INSTANTIATE_TEST_SUITE_P(BadInput, RegressionInputs, testing::ValuesIn(kFuzzTargets),
                         [](const testing::TestParamInfo<FuzzTarget>& row) { return std::string(row.param.name); });

// A folder under fuzz/regressions/ that no target replays would be a corpus nobody checks.
TEST(BadInput, EveryRegressionFolderBelongsToATarget) {
    for (const auto& entry : std::filesystem::directory_iterator(kRegressions)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        bool known = false;
        for (const FuzzTarget& target : kFuzzTargets) known = known || name == target.name;
        EXPECT_TRUE(known);
    }
}

}  // namespace
