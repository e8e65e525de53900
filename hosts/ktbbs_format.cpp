#include "hosts/formats.h"
#include "hosts/pattern_format.h"

namespace tr {

namespace {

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
    return makePatternFormat(patterns, {.idLine = IdLine::Header, .idColumn = 25,
                                        .idWidth = static_cast<std::size_t>(idWidth), .linesPassedOver = 3});
}

}  // namespace tr
