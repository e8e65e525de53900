#include "hosts/formats.h"
#include "text/wildcard.h"

namespace tr {

namespace {

// The patterns are the host's Shift-JIS bytes, whatever the encoding of this file.
// "??/" was a trigraph before C++17; written plainly it draws the compilers' trigraph warning,
// which is an error here, so the escape "\?" spells the same bytes without it.
constexpr char kDatePattern[] = "          ?\?/?\?/?? ??:??";
// Four blanks, "題名" and the full-width colon, then anything.
constexpr char kSubjectPattern[] = "    \x91\xE8\x96\xBC\x81\x46*";
// "受信後 (1:削除  2:保存  3:返信  4:返信＋削除  5:転送  6:転送＋削除  E:終了)"
constexpr char kPromptLine[] =
    "\x8E\xF3\x90\x4D\x8C\xE3 (1:\x8D\xED\x8F\x9C  2:\x95\xDB\x91\xB6  3:\x95\xD4\x90\x4D  "
    "4:\x95\xD4\x90\x4D\x81\x7B\x8D\xED\x8F\x9C  5:\x93\x5D\x91\x97  "
    "6:\x93\x5D\x91\x97\x81\x7B\x8D\xED\x8F\x9C  E:\x8F\x49\x97\xB9)";
static_assert(sizeof kDatePattern - 1 == 24 && sizeof kSubjectPattern - 1 == 11 && sizeof kPromptLine - 1 == 75);

constexpr std::size_t kMinHeaderLength = 53;
constexpr std::size_t kDateColumn = 30;

// The ID at bytes 22 to 29 of the header line; the subject line follows it at once.
constexpr HeadShape kShape = {.idLine = IdLine::Header, .idColumn = 22, .idWidth = 8, .linesPassedOver = 0};

class NiftyServeFormat : public MailLogFormat {
public:
    NiftyServeFormat() : MailLogFormat(kShape) {}
    bool isMailHeader(std::string_view line) const override;
    bool isMarkLine(std::string_view line) const override { return subject_.matches(line); }
    bool isMailEnd(std::string_view line) const override { return prompt_.matches(line); }
    // The date's blanks stand in every header line, the prompt is a whole end line.
    std::string_view headerClue() const override { return headerClue_; }
    std::string_view endClue() const override { return endClue_; }

private:
    WildcardPattern date_{kDatePattern};
    WildcardPattern subject_{kSubjectPattern};
    WildcardPattern prompt_{kPromptLine};
    std::string_view headerClue_ = requiredText(kDatePattern);
    std::string_view endClue_ = requiredText(kPromptLine);
};

bool NiftyServeFormat::isMailHeader(std::string_view line) const {
    return line.size() >= kMinHeaderLength &&
           date_.matches(line.substr(kDateColumn)) && line[2] == ' ';
}

}  // namespace

std::unique_ptr<MailLogFormat> makeNiftyServeFormat(ConfigStore&, std::string&) {
    return std::make_unique<NiftyServeFormat>();
}

}  // namespace tr
