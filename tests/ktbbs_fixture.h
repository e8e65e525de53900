// The KTBBS configuration and mails that most tests run on, made in one place. The configuration
// sets the block texts that block() in capture_cases.h expects (NETID KT, UPFILE UP, UPFMT FMT)
// and the patterns the mails below meet; texts have LF line ends, as the tests write them.
#pragma once

#include <optional>
#include <string>

namespace tr::test {

struct KtbbsSettings {
    std::string capture = "mail.log";  // CMDMAIL
    std::string commands = "cmd.txt";  // TRCMDFILE
    std::optional<std::string> idLength = "8";  // IDLEN, left out when none
    std::string more = "";                      // further lines, each ending in "\n"
};

// CMDMAIL, TRCMDFILE, NETID=KT, UPFILE=UP, UPFMT=FMT, FHEAD=#*, MAILHEAD=[CMD]*, MAILEND=[END]*,
// IDLEN, then the further lines.
std::string ktbbsConfig(const KtbbsSettings& settings = {});

// The head of a mail as the format reads it: the header line with the ID at byte 25, the three
// head lines that are passed over, and the mark line.
std::string ktbbsMailHead(const std::string& id, const std::string& mark = "[CMD] orders");

// The head and the line after the mark line, which is never written: all before the body.
std::string ktbbsMailBeforeBody(const std::string& id, const std::string& mark = "[CMD] orders");

// All before the body, the body (lines ending in "\n") and the end line.
std::string ktbbsMail(const std::string& id, const std::string& body, const std::string& mark = "[CMD] orders");

}  // namespace tr::test
