#include "hosts/formats.h"
#include "hosts/mail_patterns.h"
#include "text/wildcard.h"

namespace tr {

namespace {

constexpr std::size_t kIdColumn = 52;
constexpr std::size_t kIdWidth = 8;

class VsFormat : public MailLogFormat {
public:
    explicit VsFormat(const MailPatterns& patterns) : patterns_(patterns) {}

    bool isMailHeader(const char* line) const override { return wildcardMatch(line, patterns_.header); }
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override { return wildcardMatch(line, patterns_.end); }

private:
    MailPatterns patterns_;
};

HeadResult VsFormat::readMailHead(TextFile& mail, const char* headerLine, char* senderId) const {
    cutSenderId(headerLine, kIdColumn, kIdWidth, senderId);
    char line[kLineReadSize + 1];
    if (!readMailLine(mail, line)) return HeadResult::EndOfLog;
    return wildcardMatch(line, patterns_.mark) ? HeadResult::CommandMail : HeadResult::NotCommand;
}

}  // namespace

std::unique_ptr<MailLogFormat> makeVsFormat(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    return std::make_unique<VsFormat>(patterns);
}

}  // namespace tr
