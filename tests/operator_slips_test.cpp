// An operator's slip costs no orders. Each row is one thing off in the configuration or the
// capture, run as the real program on a scratch folder whose configuration deletes the capture;
// what an operator would check is checked: no block holds another mail's header line or the
// banned sender's orders, whether the capture is left, that standard error says what happened,
// and the status.
#include <gtest/gtest.h>

#include <string>

#include "capture_cases.h"
#include "program_runner.h"
#include "test_support.h"

namespace {

using tr::test::crlf;

std::string padded(const std::string& text) {
    std::string lines;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        lines += text.substr(at, text.find('\n', at) - at) + "   \n";
    return lines;
}

std::string ktMail(const std::string& id, const std::string& mark, const std::string& body) {
    return "#0001 96/05/12 21:34 ID: " + id + "\ns\ns\ns\n" + mark + "\n-\n" + body + "[END]\n";
}

std::string vsMail(const std::string& id, const std::string& body) {
    std::string header = "No.0001 96/05/12 21:34 From someone";
    header.resize(52, ' ');
    return header + id + "\nSubject: TR turn 12\n" + body + "--- end ---\n";
}

std::string bmMail(const std::string& id, const std::string& body) {
    std::string mark = "From: someone";
    mark.resize(25, ' ');
    return "=== MAIL 1 ===\n" + mark + id + " [TR]\n" + body + "=== END ===\n";
}

const std::string kHead = "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nDELETE=mail.log\n";
const std::string kKt = kHead + "FHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n";
const std::string kKtMails = ktMail("TR000123", "[CMD]", "MOVE 1 2\n") + ktMail("TR000456", "hello", "see you\n") +
                             ktMail("TR000666", "[CMD]", "MOVE 9 9\n");

TEST(OperatorSlips, CostNoOrders) {
    const struct {
        const char* note;
        const char* program;
        std::string config;
        std::string capture;
        bool captureKept;
        const char* said;     // a piece of what standard error says
        const char* header;   // how a header line begins, which no block may hold
        const char* banned;   // the banned sender's order, which no block may hold
    } rows[] = {
        {"lines padded with blanks, trcmdkt", "trcmdkt",
         kHead + "FHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]\nIDLEN=8\nCID=TR000666\n", padded(kKtMails), true,
         "end in blanks", "#0001", "MOVE 9 9"},
        {"lines padded with blanks, trcmdvs", "trcmdvs",
         kHead + "FHEAD=No.*\nMAILHEAD=\"Subject: TR*\"\nMAILEND=\"--- end ---\"\nCID=VS000666\n",
         padded(vsMail("VS000123", "MOVE 1 2\n") + vsMail("VS000666", "MOVE 9 9\n")), true, "end in blanks", "No.0001",
         "MOVE 9 9"},
        {"lines padded with blanks, trcmdbm", "trcmdbm",
         kHead + "FHEAD=\"=== MAIL *\"\nMAILHEAD=\"*[TR]\"\nMAILEND=\"=== END ===\"\nCID=BM000666\n",
         padded(bmMail("BM000123", "MOVE 1 2\n") + bmMail("BM000666", "MOVE 9 9\n")), true, "end in blanks",
         "=== MAIL", "MOVE 9 9"},
        {"MAILEND misspelt", "trcmdkt", kHead + "FHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[EDN]*\nIDLEN=8\nCID=TR000666\n",
         kKtMails, true, "header lines were read as its body", "#0001", "MOVE 9 9"},
        {"CDI for CID", "trcmdkt", kKt + "IDLEN=8\nCDI=TR000666\n", kKtMails, true, "doubtful", "#0001", nullptr},
        {"cid for CID", "trcmdkt", kKt + "IDLEN=8\ncid=TR000666\n", kKtMails, true, "doubtful", "#0001", nullptr},
        {"IDLEN missing", "trcmdkt", kKt + "CID=TR000666\n", kKtMails, true, "doubtful", "#0001", nullptr},
        {"IDLEN=0x8", "trcmdkt", kKt + "IDLEN=0x8\nCID=TR000666\n", kKtMails, true, "doubtful", "#0001", nullptr},
        {"a blank inside CID's quotes", "trcmdkt", kKt + "IDLEN=8\nCID=\"TR000666 \"\n", kKtMails, true, "doubtful",
         "#0001", nullptr},
        // Not doubtful: the value holds no blank once read (TR000666#cheater), though it cancels
        // nobody, which is said; another program's key; a key far from every key.
        {"text then # in CID", "trcmdkt", kKt + "IDLEN=8\nCID=TR000666   # cheater\n", kKtMails, false,
         "starts no comment", "#0001", nullptr},
        {"another program's key", "trcmdvs",
         kHead + "FHEAD=No.*\nMAILHEAD=\"Subject: TR*\"\nMAILEND=\"--- end ---\"\nCID=VS000666\nIDLEN=8\n",
         vsMail("VS000123", "MOVE 1 2\n") + vsMail("VS000666", "MOVE 9 9\n"), false, "IDLEN", "No.0001", "MOVE 9 9"},
        {"a key far from every key", "trcmdkt", kKt + "IDLEN=8\nCID=TR000666\nCOLOUR=red\n", kKtMails, false,
         "COLOUR", "#0001", "MOVE 9 9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        tr::test::TempDir dir;
        tr::test::writeFile(dir.file("t.cfg"), crlf(row.config));
        tr::test::writeFile(dir.file("mail.log"), crlf(row.capture));
        const auto result = tr::test::runProgram(row.program, {"t.cfg"}, dir.path());
        EXPECT_EQ(result.status, 0) << result.output << result.errors;
        EXPECT_EQ(tr::test::fileExists(dir.file("mail.log")), row.captureKept) << result.errors;
        EXPECT_NE(result.errors.find(row.said), std::string::npos) << result.errors;
        const std::string blocks = tr::test::fileExists(dir.file("cmd.txt")) ? tr::test::readFile(dir.file("cmd.txt")) : "";
        EXPECT_EQ(blocks.find(row.header), std::string::npos) << "a block holds another mail's header:\n" << blocks;
        if (row.banned != nullptr) {
            EXPECT_EQ(blocks.find(row.banned), std::string::npos) << "the banned sender's orders went in:\n" << blocks;
        }
        if (row.captureKept) {
            EXPECT_NE(result.errors.find("mail.log: kept: "), std::string::npos) << result.errors;
        }
    }
}

// An end line whose CR LF are the capture's last bytes ends a whole mail: it is taken and the
// capture goes.
TEST(OperatorSlips, AnEndLineWithItsLineEndLastIsWhole) {
    tr::test::TempDir dir;
    tr::test::writeFile(dir.file("t.cfg"), crlf(kKt + "IDLEN=8\n"));
    tr::test::writeFile(dir.file("mail.log"), crlf(ktMail("TR000123", "[CMD]", "MOVE 1 2\n")));
    ASSERT_TRUE(tr::test::readFile(dir.file("mail.log")).ends_with("[END]\r\n"));
    const auto result = tr::test::runProgram("trcmdkt", {"t.cfg"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(result.output.ends_with("Command:1\nCancel:0\n\n")) << result.output;
    EXPECT_FALSE(tr::test::fileExists(dir.file("mail.log")));
}

}  // namespace
