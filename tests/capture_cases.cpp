/*
 * Checks one program against a case by running it twice on the same input, each time in a new
 * temporary directory. The real run must print the banner plus the case's output and leave exactly
 * the expected command file, or none. A dry run is then held to the real run's totals and to the
 * body sizes counted from the expected command file. The text builders write LF, so their results
 * go through crlf() before they are compared with a file.
 */
#include "capture_cases.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "program_runner.h"
#include "test_support.h"

namespace tr::test {

std::string banner(const std::string& hostLine) {
    return "<Thornreach> Command Interface\n" + hostLine +
           "\nConverts saved command mail into Thornreach command blocks.\n";
}

std::string summary(long commands, long cancelled) {
    return "Command:" + std::to_string(commands) + "\nCancel:" + std::to_string(cancelled) + "\n\n";
}

// body must be empty or end in its own LF, or the end marker would join its last line.
std::string block(const std::string& id, const std::string& body) {
    return "Start.FL.Command\nSenderNetID:" + id + "/KT\nUpFile:UP/FMT\n" + body + "End.FL.Command\n";
}

namespace {

// The number of body lines of each block in a command file.
std::vector<long> bodyLineCounts(const std::string& commandFile) {
    std::vector<long> counts;
    long lines = 0;
    for (std::size_t at = 0; at < commandFile.size();) {
        std::size_t end = commandFile.find("\r\n", at);
        if (end == std::string::npos) break;
        std::string line = commandFile.substr(at, end - at);
        // A block with one body line counts -2, -1, 0 over its headers, 1 at the body and 2 at the
        // end marker, which gives 2 - 1 = 1.
        if (line == "Start.FL.Command") lines = -3;  // the marker and two header lines
        ++lines;
        if (line == "End.FL.Command") counts.push_back(lines - 1);
        at = end + 2;
    }
    return counts;
}

// A dry run on the same files says the same counts and the same block sizes, and changes nothing.
void expectDryRunAgrees(const std::string& program, const CaptureCase& c, const std::string& realOutput,
                        const std::string& realCommandFile) {
    TempDir dir;
    writeFile(dir.file("t.cfg"), crlf(c.config));
    writeFile(dir.file("mail.log"), crlf(c.capture));
    RunResult dry = runProgram(program, {"t.cfg", "--dry-run"}, dir.path());
    EXPECT_EQ(dry.status, 0) << dry.errors;
    std::vector<long> reported;
    const std::regex command(R"(\n\d+ \[[^\n]*\] command, (\d+) body lines)");
    for (std::sregex_iterator m(dry.output.begin(), dry.output.end(), command), end; m != end; ++m)
        reported.push_back(std::stol((*m)[1]));
    EXPECT_EQ(reported, bodyLineCounts(realCommandFile));
    // A real run that printed no totals leaves nothing to compare here.
    std::size_t summary = realOutput.find("Command:");
    if (summary != std::string::npos) {
        EXPECT_NE(dry.output.find(realOutput.substr(summary)), std::string::npos);
    }
    EXPECT_FALSE(fileExists(dir.file("cmd.txt")));
    EXPECT_TRUE(fileExists(dir.file("mail.log")));
}

}  // namespace

void expectCapture(const std::string& program, const std::string& hostLine, const CaptureCase& c) {
    TempDir dir;
    writeFile(dir.file("t.cfg"), crlf(c.config));
    writeFile(dir.file("mail.log"), crlf(c.capture));
    RunResult result = runProgram(program, {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, banner(hostLine) + c.output);
    if (c.commandFile)
        EXPECT_EQ(readFile(dir.file("cmd.txt")), crlf(*c.commandFile));
    else
        EXPECT_FALSE(fileExists(dir.file("cmd.txt")));
    // The expected text is passed, not the file read back; with no command file it is empty, so
    // the dry run must report no command at all.
    expectDryRunAgrees(program, c, result.output, c.commandFile ? crlf(*c.commandFile) : "");
}

}  // namespace tr::test
