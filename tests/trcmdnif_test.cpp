// End to end: the real trcmdnif on NIFTY-Serve captures in a temporary directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_cases.h"

namespace {

using tr::test::block;
using tr::test::CaptureCase;
using tr::test::summary;

// The first line that sets this program's output apart from that of the other hosts; expectCapture
// needs it for the comparison.
const std::string kHostLine = "Type NIFTY-Serve Version 0.02";

// The pattern keys of the other hosts mean nothing to trcmdnif.
const std::string kConfig =
    "CMDMAIL=mail.log\nTRCMDFILE=cmd.txt\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=nothing\nIDLEN=99\n";

const std::string kSubject = "    \x91\xE8\x96\xBC\x81\x46THORNREACH";  // "題名：" after four blanks
// Ends a mail only when it is the complete line. With one blank after it, or with fewer choices in
// it, the line belongs to the body.
const std::string kPrompt =
    "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  2:\x95\xDB\x91\xB6  3:\x95\xD4\x90\x4D  "
    "4:\x95\xD4\x90\x4D\x81\x7B\x8D\xED\x8F\x9C  5:\x93\x5D\x91\x97  "
    "6:\x93\x5D\x91\x97\x81\x7B\x8D\xED\x8F\x9C  E:\x8F\x49\x97\xB9)";

// Bytes 0 to 21: number and name; 22 to 29: the ID; 30 to 39 blanks; date and time.
std::string header(const std::string& id, const std::string& time = "21:34",
                   const std::string& name = "Yamada Taro        ") {
    // The fields stand at fixed bytes, so a caller's name must be 19 bytes long and the ID 8: 3 +
    // 19 = 22 puts the ID where the program looks for it. Shorter IDs are padded by the caller, as
    // in "ABCDEF  ".
    return "01 " + name + id + std::string(10, ' ') + "96/05/12 " + time;
}

// The empty line after the subject is part of the frame and does not appear in the expected block.
std::string mail(const std::string& id, const std::string& body, const std::string& subject = kSubject) {
    return header(id) + "\n" + subject + "\n\n" + body + kPrompt + "\n";
}

// IDLEN=99, which would stop trcmdkt, has no effect here: the ID is eight bytes by position. In
// id_cut_by_bytes_across_a_character the name ends in a lead byte at byte 21, and the ID still
// starts at byte 22, with the second half of that character.
std::vector<CaptureCase> cases() {
    const std::string other = "    \x91\xE8\x96\xBC:THORNREACH";  // half-width colon
    // A header or subject that misses the form by one byte makes the mail count as neither taken
    // nor cancelled. A header one byte longer passes when its last digit is double-byte, but not
    // when a blank follows the time.
    return {
        {"kept_mail", kConfig, "menu\n" + mail("PFA01234", "MOVE 1 2\n"), summary(1, 0),
         block("PFA01234", "MOVE 1 2\n")},
        {"short_id_loses_its_blanks", kConfig, mail("ABCDEF  ", "X\n"), summary(1, 0), block("ABCDEF", "X\n")},
        {"byte_2_must_be_a_blank", kConfig, "01X" + header("PFA01234").substr(3) + "\n" + kSubject + "\n\nX\n" + kPrompt + "\n",
         summary(0, 0), std::nullopt},
        {"trailing_blank_is_no_header", kConfig, header("PFA01234") + " \n" + kSubject + "\n\nX\n" + kPrompt + "\n",
         summary(0, 0), std::nullopt},
        {"double_byte_time_is_a_longer_header", kConfig,
         header("PFA01234", "21:3\x82\x53") + "\n" + kSubject + "\n\nX\n" + kPrompt + "\n", summary(1, 0),
         block("PFA01234", "X\n")},
        {"id_cut_by_bytes_across_a_character", kConfig,
         header("\x9FPFA0123", "21:34", "Yamada Taro       \x82") + "\n" + kSubject + "\n\nX\n" + kPrompt + "\n",
         summary(1, 0), block("\x9FPFA0123", "X\n")},
        {"half_width_colon_is_no_subject", kConfig, mail("PFA01234", "X\n", other) + mail("PFB00001", "Y\n"),
         summary(1, 0), block("PFB00001", "Y\n")},
        {"three_or_five_blanks_is_no_subject", kConfig,
         mail("PFA01234", "X\n", kSubject.substr(1)) + mail("PFA01235", "X\n", " " + kSubject) + mail("PFB00001", "Y\n"),
         summary(1, 0), block("PFB00001", "Y\n")},
        {"near_miss_prompts_are_body_lines", kConfig,
         mail("PFA01234", kPrompt + " \n" + "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  4:+)\n"), summary(1, 0),
         block("PFA01234", kPrompt + " \n" + "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  4:+)\n")},
        {"dropped_line_before_the_prompt", kConfig, mail("PFA01234", "A\nEnd.FL.Command\n") + mail("PFB00001", "B\n"),
         summary(2, 0), block("PFA01234", "A\n") + block("PFB00001", "B\n")},
        {"cid_cancels", kConfig + "CID=PFA*\n", mail("PFA01234", "X\n") + mail("PFB00001", "Y\n"), summary(1, 1),
         block("PFB00001", "Y\n")},
        {"header_as_the_last_line", kConfig, mail("PFA01234", "X\n") + header("PFB00001") + "\n", summary(1, 0),
         block("PFA01234", "X\n")},
    };
}

// A separate class gives this table its own suite, apart from those of the other programs.
class TrcmdnifCase : public ::testing::TestWithParam<CaptureCase> {};

// Runs the program once for the row and compares it with what the row expects.
TEST_P(TrcmdnifCase, WritesTheExpectedBlocks) { tr::test::expectCapture("trcmdnif", kHostLine, GetParam()); }

// Row names become parts of test names, so they must be unique within this table.
INSTANTIATE_TEST_SUITE_P(Captures, TrcmdnifCase, ::testing::ValuesIn(cases()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
