// The KTBBS mail log: a mail begins with a line that FHEAD matches and that holds the sender's ID
// from byte 25 on, IDLEN bytes wide; the fourth line after it matches MAILHEAD when the mail is
// a command mail; the mail ends with a line that MAILEND matches.
#pragma once

#include <memory>
#include <string>

#include "config/config_store.h"
#include "driver/mail_log_format.h"
#include "hosts/mail_patterns.h"

namespace tr {

class KtbbsFormat : public MailLogFormat {
public:
    // Null with the message in error when a pattern is missing or IDLEN is not 0 to 21.
    static std::unique_ptr<MailLogFormat> make(ConfigStore& store, std::string& error);

    bool isMailHeader(const char* line) const override;
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override;

private:
    KtbbsFormat(const MailPatterns& patterns, std::size_t idWidth) : patterns_(patterns), idWidth_(idWidth) {}

    MailPatterns patterns_;
    std::size_t idWidth_;
};

}  // namespace tr
