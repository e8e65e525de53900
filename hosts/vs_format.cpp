/*
 * Builds the VS format from the configured patterns, with the ID at bytes 52 to 59, or returns
 * null.
 */
#include "hosts/formats.h"
#include "hosts/pattern_format.h"

namespace tr {

std::unique_ptr<MailLogFormat> makeVsFormat(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    return makePatternFormat(patterns, {.idLine = IdLine::Header, .idColumn = 52, .idWidth = 8, .linesPassedOver = 0});
}

}  // namespace tr
