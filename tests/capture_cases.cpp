#include "capture_cases.h"

#include <gtest/gtest.h>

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

std::string block(const std::string& id, const std::string& body) {
    return "Start.FL.Command\nSenderNetID:" + id + "/KT\nUpFile:UP/FMT\n" + body + "End.FL.Command\n";
}

void expectCapture(const std::string& program, const std::string& hostLine, const CaptureCase& c) {
    TempDir dir;
    writeFile(dir.file("t.cfg"), crlf(c.config));
    writeFile(dir.file("mail.log"), crlf(c.capture));
    RunResult result = runProgram(program, {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, banner(hostLine) + c.output);
    if (c.commandFile)
        EXPECT_EQ(readFile(dir.file("cmd.txt")), crlf(*c.commandFile));
    else
        EXPECT_FALSE(fileExists(dir.file("cmd.txt")));
}

}  // namespace tr::test
