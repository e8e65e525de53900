// The NIFTY-Serve mail log, with its patterns built in: a header line of fixed columns (a blank at
// byte 2, the sender's ID at bytes 22 to 29, a date and time from byte 30 on), then the subject
// line, which marks a command mail, and the host's prompt line as the mail's end. The
// configuration's pattern keys are not read.
#pragma once

#include <memory>
#include <string>

#include "config/config_store.h"
#include "driver/mail_log_format.h"

namespace tr {

class NiftyServeFormat : public MailLogFormat {
public:
    static std::unique_ptr<MailLogFormat> make(ConfigStore& store, std::string& error);

    bool isMailHeader(const char* line) const override;
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override;
};

}  // namespace tr
