#include "hosts/vs_format.h"

#include "text/wildcard.h"

namespace tr {

namespace {

constexpr std::size_t kIdColumn = 52;
constexpr std::size_t kIdWidth = 8;

}  // namespace

std::unique_ptr<MailLogFormat> VsFormat::make(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    return std::unique_ptr<MailLogFormat>(new VsFormat(patterns));
}

bool VsFormat::isMailHeader(const char* line) const { return wildcardMatch(line, patterns_.header); }

bool VsFormat::isMailEnd(const char* line) const { return wildcardMatch(line, patterns_.end); }

HeadResult VsFormat::readMailHead(TextFile& mail, const char* headerLine, char* senderId) const {
    cutSenderId(headerLine, kIdColumn, kIdWidth, senderId);
    char line[kLineReadSize + 1];
    if (!readHeadLine(mail, line)) return HeadResult::EndOfLog;
    return wildcardMatch(line, patterns_.mark) ? HeadResult::CommandMail : HeadResult::NotCommand;
}

}  // namespace tr
