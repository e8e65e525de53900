#include "hosts/formats.h"
#include "hosts/mail_patterns.h"
#include "text/wildcard.h"

namespace tr {

namespace {

constexpr std::size_t kIdColumn = 25;
constexpr int kIgnoredHeadLines = 3;

class KtbbsFormat : public MailLogFormat {
public:
    KtbbsFormat(const MailPatterns& patterns, std::size_t idWidth) : patterns_(patterns), idWidth_(idWidth) {}

    bool isMailHeader(const char* line) const override { return wildcardMatch(line, patterns_.header); }
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override { return wildcardMatch(line, patterns_.end); }

private:
    MailPatterns patterns_;
    std::size_t idWidth_;
};

HeadResult KtbbsFormat::readMailHead(TextFile& mail, const char* headerLine, char* senderId) const {
    cutSenderId(headerLine, kIdColumn, idWidth_, senderId);
    char line[kLineReadSize + 1];
    for (int i = 0; i < kIgnoredHeadLines; ++i) readMailLine(mail, line);
    if (!readMailLine(mail, line)) return HeadResult::EndOfLog;
    return wildcardMatch(line, patterns_.mark) ? HeadResult::CommandMail : HeadResult::NotCommand;
}

// Whether the number conversion finds a digit in text, after its leading blanks and a sign. A
// set IDLEN without one would read as 0 and silently empty every sender ID.
bool holdsNumber(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    if (*text == '+' || *text == '-') ++text;
    return *text >= '0' && *text <= '9';
}

}  // namespace

std::unique_ptr<MailLogFormat> makeKtbbsFormat(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    const char* idWidthText = store.findFirst("IDLEN", nullptr);  // missing is a width of 0
    std::int32_t idWidth = store.findLong("IDLEN", nullptr);
    if ((idWidthText != nullptr && !holdsNumber(idWidthText)) || idWidth < 0 ||
        idWidth > static_cast<std::int32_t>(kSenderIdMax)) {
        error = "Bad IDLEN in .CFG File!\n";
        return nullptr;
    }
    return std::make_unique<KtbbsFormat>(patterns, static_cast<std::size_t>(idWidth));
}

}  // namespace tr
