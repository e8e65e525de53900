#include "hosts/formats.h"
#include "hosts/mail_patterns.h"
#include "text/wildcard.h"

namespace tr {

namespace {

constexpr std::size_t kIdColumn = 25;
constexpr std::size_t kIdWidth = 8;

class BigModelFormat : public MailLogFormat {
public:
    explicit BigModelFormat(const MailPatterns& patterns) : patterns_(patterns) {}

    bool isMailHeader(const char* line) const override { return wildcardMatch(line, patterns_.header); }
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override { return wildcardMatch(line, patterns_.end); }

private:
    MailPatterns patterns_;
};

// The ID stands on the mark line, so only a command mail has one.
HeadResult BigModelFormat::readMailHead(TextFile& mail, const char*, char* senderId) const {
    char line[kLineReadSize + 1];
    if (!readMailLine(mail, line)) return HeadResult::EndOfLog;
    if (!wildcardMatch(line, patterns_.mark)) return HeadResult::NotCommand;
    cutSenderId(line, kIdColumn, kIdWidth, senderId);
    return HeadResult::CommandMail;
}

}  // namespace

std::unique_ptr<MailLogFormat> makeBigModelFormat(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    return std::make_unique<BigModelFormat>(patterns);
}

}  // namespace tr
