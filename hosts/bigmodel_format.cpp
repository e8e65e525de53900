#include "hosts/bigmodel_format.h"

#include "text/wildcard.h"

namespace tr {

namespace {

constexpr std::size_t kIdColumn = 25;
constexpr std::size_t kIdWidth = 8;

}  // namespace

std::unique_ptr<MailLogFormat> BigModelFormat::make(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    return std::unique_ptr<MailLogFormat>(new BigModelFormat(patterns));
}

bool BigModelFormat::isMailHeader(const char* line) const { return wildcardMatch(line, patterns_.header); }

bool BigModelFormat::isMailEnd(const char* line) const { return wildcardMatch(line, patterns_.end); }

HeadResult BigModelFormat::readMailHead(TextFile& mail, const char*, char* senderId) const {
    char line[kLineReadSize + 1];
    if (!readHeadLine(mail, line)) return HeadResult::EndOfLog;
    if (!wildcardMatch(line, patterns_.mark)) return HeadResult::NotCommand;
    cutSenderId(line, kIdColumn, kIdWidth, senderId);
    return HeadResult::CommandMail;
}

}  // namespace tr
