#include "hosts/formats.h"
#include "hosts/pattern_format.h"

namespace tr {

// The header line gives nothing but the start of a mail.
std::unique_ptr<MailLogFormat> makeBigModelFormat(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    return makePatternFormat(patterns, {.idLine = IdLine::Mark, .idColumn = 25, .idWidth = 8, .linesPassedOver = 0});
}

}  // namespace tr
