// The four hosts' mail-log formats. Each factory makes its host's format from the loaded
// configuration, whose texts the format keeps pointing into, or gives null with the run's
// message in error when the configuration lacks what the format needs.
#pragma once

#include <memory>
#include <string>

#include "config/config_store.h"
#include "mail/mail_log_format.h"

namespace tr {

// KTBBS: a mail begins with a line that FHEAD matches and that holds the sender's ID from byte 25
// on, IDLEN bytes wide; the fourth line after it matches MAILHEAD when the mail is a command
// mail; the mail ends with a line that MAILEND matches. Null when a pattern is missing or IDLEN
// is set but not 0 to 21, or holds no number at all ("eight", empty).
std::unique_ptr<MailLogFormat> makeKtbbsFormat(ConfigStore& store, std::string& error);

// NIFTY-Serve, with its patterns built in: a header line of fixed columns (a blank at byte 2, the
// sender's ID at bytes 22 to 29, a date and time from byte 30 on), then the subject line, which
// marks a command mail, and the host's prompt line as the mail's end. Reads no key; never null.
std::unique_ptr<MailLogFormat> makeNiftyServeFormat(ConfigStore& store, std::string& error);

// VS: a mail begins with a line that FHEAD matches, with the sender's ID at bytes 52 to 59; the
// very next line matches MAILHEAD when the mail is a command mail; the mail ends with a line that
// MAILEND matches. Null when a pattern is missing.
std::unique_ptr<MailLogFormat> makeVsFormat(ConfigStore& store, std::string& error);

// BIG-Model: a mail begins with a line that FHEAD matches; the very next line matches MAILHEAD
// when the mail is a command mail and holds the sender's ID at bytes 25 to 32; the mail ends with
// a line that MAILEND matches. The header line gives nothing but the start. Null when a pattern
// is missing.
std::unique_ptr<MailLogFormat> makeBigModelFormat(ConfigStore& store, std::string& error);

}  // namespace tr
