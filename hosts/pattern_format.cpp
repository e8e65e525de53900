#include "hosts/pattern_format.h"

#include "text/wildcard.h"

namespace tr {

namespace {

class PatternFormat : public MailLogFormat {
public:
    PatternFormat(const MailPatterns& patterns, const HeadShape& shape)
        : patterns_(patterns), shape_(shape), headerClue_(requiredText(patterns.header)),
          endClue_(requiredText(patterns.end)) {}

    bool isMailHeader(const char* line) const override { return wildcardMatch(line, patterns_.header); }
    HeadResult readMailHead(TextFile& mail, const char* headerLine, char* senderId) const override;
    bool isMailEnd(const char* line) const override { return wildcardMatch(line, patterns_.end); }
    std::string_view headerClue() const override { return headerClue_; }
    std::string_view endClue() const override { return endClue_; }

private:
    MailPatterns patterns_;
    HeadShape shape_;
    std::string_view headerClue_;
    std::string_view endClue_;
};

HeadResult PatternFormat::readMailHead(TextFile& mail, const char* headerLine, char* senderId) const {
    if (shape_.idLine == IdLine::Header) cutSenderId(headerLine, shape_.idColumn, shape_.idWidth, senderId);
    char line[kLineReadSize + 1];
    for (int i = 0; i < shape_.linesPassedOver; ++i) mail.passLine(kLineReadSize);
    if (!readMailLine(mail, line)) return HeadResult::EndOfLog;
    if (!wildcardMatch(line, patterns_.mark)) return HeadResult::NotCommand;
    if (shape_.idLine == IdLine::Mark) cutSenderId(line, shape_.idColumn, shape_.idWidth, senderId);
    return HeadResult::CommandMail;
}

}  // namespace

std::unique_ptr<MailLogFormat> makePatternFormat(const MailPatterns& patterns, const HeadShape& shape) {
    return std::make_unique<PatternFormat>(patterns, shape);
}

}  // namespace tr
