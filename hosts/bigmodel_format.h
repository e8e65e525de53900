// The BIG-Model mail log: a mail begins with a line that FHEAD matches; the very next line
// matches MAILHEAD when the mail is a command mail and holds the sender's ID at bytes 25 to 32;
// the mail ends with a line that MAILEND matches. The header line gives nothing but the start.
#pragma once

#include <memory>
#include <string>

#include "config/config_store.h"
#include "driver/mail_log_format.h"
#include "hosts/mail_patterns.h"

namespace tr {

class BigModelFormat : public MailLogFormat {
public:
    // Null with the message in error when a pattern is missing.
    static std::unique_ptr<MailLogFormat> make(ConfigStore& store, std::string& error);

    bool isMailHeader(const char* line) const override;
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override;

private:
    explicit BigModelFormat(const MailPatterns& patterns) : patterns_(patterns) {}
    MailPatterns patterns_;
};

}  // namespace tr
