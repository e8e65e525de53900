#include "mail/runaway.h"

#include <string_view>

#include "text/text_file.h"

namespace tr {

namespace {

std::string_view withoutTrailingBlanks(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

}  // namespace

bool describeRunaway(const char* path, long long readLimit, const MailLogFormat& format, long long headerLine,
                     Runaway& runaway) {
    runaway = {};
    TextFile capture(path, "rt", -1);
    if (capture.error()) return false;
    TextStream& stream = capture.stream();
    if (readLimit >= 0) stream.setReadLimit(readLimit);
    // The body lines as the scan read them: 254-byte pieces are enough to tell a header or an
    // end line, which the formats find in a line's first bytes.
    for (;;) {
        const long long number = stream.linesEnded() + 1;
        LinePiece piece;
        if (!stream.readLine(254, piece)) break;
        const std::string_view line = piece.text;  // tested before the rest of the line is read over it
        if (number > headerLine) {
            if (format.isMailHeader(line)) ++runaway.headerLines;
            const std::string_view trimmed = withoutTrailingBlanks(line);
            if (trimmed.size() != line.size() && !format.isMailEnd(line) && format.isMailEnd(trimmed))
                ++runaway.paddedEndLines;
        }
        for (LinePiece rest; !piece.ended && stream.readLine(254, rest);) piece.ended = rest.ended;
    }
    return !stream.failed();
}

}  // namespace tr
