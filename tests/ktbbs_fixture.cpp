/*
 * Builds the configuration and the mail texts by joining strings, each mail function adding its
 * lines to what the one before it returns.
 */
#include "ktbbs_fixture.h"

namespace tr::test {

std::string ktbbsConfig(const KtbbsSettings& settings) {
    std::string config = "CMDMAIL=" + settings.capture + "\nTRCMDFILE=" + settings.commands +
                         "\nNETID=KT\nUPFILE=UP\nUPFMT=FMT\nFHEAD=#*\nMAILHEAD=[CMD]*\nMAILEND=[END]*\n";
    // Without a value no IDLEN line is written at all, and the further lines come last.
    if (settings.idLength) config += "IDLEN=" + *settings.idLength + "\n";
    return config + settings.more;
}

std::string ktbbsMailHead(const std::string& id, const std::string& mark) {
    // The text before the ID is 6 + 9 + 6 + 4 = 25 bytes long, so changing it moves the ID.
    return "#0001 96/05/12 21:34 ID: " + id + "\nFrom the board\nTo: GM\n----\n" + mark + "\n";
}

std::string ktbbsMailBeforeBody(const std::string& id, const std::string& mark) {
    return ktbbsMailHead(id, mark) + "====\n";
}

std::string ktbbsMail(const std::string& id, const std::string& body, const std::string& mark) {
    return ktbbsMailBeforeBody(id, mark) + body + "[END] of mail\n";
}

}  // namespace tr::test
