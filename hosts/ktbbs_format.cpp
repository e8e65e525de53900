#include "hosts/formats.h"
#include "hosts/pattern_format.h"

namespace tr {

std::unique_ptr<MailLogFormat> makeKtbbsFormat(ConfigStore& store, std::string& error) {
    MailPatterns patterns;
    if (!loadMailPatterns(store, patterns, error)) return nullptr;
    std::int32_t idWidth = store.findLong("IDLEN", nullptr);
    if (idWidth < 0 || idWidth > static_cast<std::int32_t>(kSenderIdMax)) {
        error = "Bad IDLEN in .CFG File!\n";
        return nullptr;
    }
    return makePatternFormat(patterns, {.idLine = IdLine::Header, .idColumn = 25,
                                        .idWidth = static_cast<std::size_t>(idWidth), .linesPassedOver = 3});
}

}  // namespace tr
