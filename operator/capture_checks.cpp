// Why the checks work as they do:
// - Sender IDs are the hosts' account names, in ASCII. Double-byte text in one is text from
//   beside the ID: the sender's name after a too-wide IDLEN, or another column altogether. An ID
//   much longer than most says the same where the names are in ASCII; a few bytes more are not
//   enough (GUEST and TR000123 stand side by side on many boards).
// - The scan passes over the lines between mails untested, so what it did not count is found
//   by reading the capture again. That is done only on the way to a warning (no header line, no
//   command mail, a mail that ran to the end), never on a run that went right.
// - A terminal program that pads its lines to the screen's width gives lines that end in
//   blanks; a pattern that ends in a literal then matches none of them, and "*" added at its end
//   matches them all. The hint is shown only when a line of the capture proves it.
#include "operator/capture_checks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "operator/config_keys.h"
#include "platform/platform.h"
#include "text/sjis.h"
#include "text/text_stream.h"

namespace tr {

namespace {

constexpr std::size_t kPieceRoom = 254;  // the pieces the scan tests, each a line to its tests

bool holdsDoubleByteText(std::string_view id) {
    for (std::size_t i = 0; i + 1 < id.size(); ++i)
        if (isLeadByte(static_cast<unsigned char>(id[i]))) return true;
    return false;
}

// The commonest length of the IDs, the shorter of two as common; 0 when there are none (no empty
// ID is counted).
std::size_t commonLength(const SenderIdSurvey& survey) {
    std::size_t common = 0;
    for (std::size_t length = 1; length < survey.byLength.size(); ++length)
        if (survey.byLength[length] > survey.byLength[common]) common = length;
    return common;
}

// text without the blanks at its end; text itself when it has none.
std::string_view withoutBlanksAtEnd(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(0, end);
}

}  // namespace

void SenderIdSurvey::see(const char* senderId, long long headerLine) {
    const std::string_view id(senderId);
    if (id.empty() || id.size() >= byLength.size()) return;
    ++byLength[id.size()];
    if (doubleByteLine == 0 && holdsDoubleByteText(id)) {
        doubleByteLine = headerLine;
        doubleByteId = id;
    }
    if (id.size() > longestId.size()) {
        longestLine = headerLine;
        longestId = id;
    }
}

void warnAboutSenderIds(const SenderIdSurvey& survey, ConfigStore& store, const HostProfile& profile,
                        const char* capturePath, const Notes& notes) {
    const bool widthIsSet = readsKey(profile, "IDLEN");
    const char* width = widthIsSet ? store.findFirst("IDLEN", nullptr) : nullptr;
    const std::string widthSetting = width != nullptr ? settingAsWritten("IDLEN", width) : "IDLEN";
    if (survey.doubleByteLine != 0) {
        if (widthIsSet)
            notes.say("warning: %s: sender IDs hold double-byte text (line %lld: %s): %s is wider than the IDs, so "
                      "each carries the text after it and no CID pattern matches it; set IDLEN to the IDs' width",
                      capturePath, survey.doubleByteLine, survey.doubleByteId.c_str(), widthSetting.c_str());
        else
            notes.say("warning: %s: sender IDs hold double-byte text (line %lld: %s), so they are not cut where "
                      "this host's IDs stand; is it a capture of this host?",
                      capturePath, survey.doubleByteLine, survey.doubleByteId.c_str());
        return;
    }
    const std::size_t common = commonLength(survey);
    if (!widthIsSet || common == 0) return;
    if (survey.longestId.size() < common + std::max<std::size_t>(4, common / 2)) return;
    notes.say("warning: %s: sender ID %s (line %lld) is much longer than most (%zu bytes): %s may be wider than the "
              "IDs, so some carry the text after them and no CID pattern matches them; set IDLEN to the IDs' width",
              capturePath, survey.longestId.c_str(), survey.longestLine, common, widthSetting.c_str());
}

bool lookAgain(const char* path, const MailLogFormat& format, long long afterLine, long long upTo,
               CaptureLook& look) {
    sys::FileInfo info;
    if (path == nullptr || !sys::pathInfo(path, info) || info.kind != sys::FileKind::Regular) return false;
    TextStream stream;
    if (!stream.open(path, "rt")) return false;
    stream.setReadLimit(upTo);
    CaptureLook found;
    for (LinePiece piece;;) {
        const long long line = stream.linesEnded() + 1;
        if (!stream.readLine(kPieceRoom, piece)) break;
        if (line <= afterLine) continue;
        const std::string_view text = piece.text;
        const bool header = format.isMailHeader(text), mark = format.isMarkLine(text), end = format.isMailEnd(text);
        found.headers += header;
        found.marks += mark;
        found.ends += end;
        const std::string_view trimmed = withoutBlanksAtEnd(text);
        if (!piece.ended || trimmed.size() == text.size()) continue;
        found.paddedHeaders += !header && format.isMailHeader(trimmed);
        found.paddedMarks += !mark && format.isMarkLine(trimmed);
        found.paddedEnds += !end && format.isMailEnd(trimmed);
    }
    if (stream.failed()) return false;
    look = found;
    return true;
}

std::string patternWithBlanksAfter(const char* key, const char* pattern) {
    return quotedSetting(key, std::string(pattern) + "*");
}

void explainUnendedMail(const UnendedMail& mail, const char* capturePath, const char* mailEnd, const Notes& notes) {
    if (mail.headersInBody == 0 && !mail.endLineWithBlanks) return;
    const std::string end = mailEnd != nullptr ? settingAsWritten("MAILEND", mailEnd) : std::string("the host's end line");
    std::string body;
    if (mail.headersInBody > 0)
        body = std::string("; ") + std::to_string(mail.headersInBody) + " header line" +
               (mail.headersInBody == 1 ? " was" : "s were") +
               " read as its body";
    notes.say("warning: %s: no line matched %s after line %lld%s%s", capturePath, end.c_str(), mail.headerLine,
              body.c_str(), mail.endLineWithBlanks || mailEnd == nullptr ? "" : "; check MAILEND");
    if (!mail.endLineWithBlanks) return;
    if (mailEnd != nullptr)
        notes.say("warning: %s: its lines end in blanks (as a terminal program pads them), which %s does not allow; "
                  "%s would match them",
                  capturePath, end.c_str(), patternWithBlanksAfter("MAILEND", mailEnd).c_str());
    else
        notes.say("warning: %s: its lines end in blanks (as a terminal program pads them), which the host's end line "
                  "does not allow; take them off before the run",
                  capturePath);
}

}  // namespace tr
