// What the capture shows about a configuration that does not fit it, beyond the scan's counts:
// sender IDs cut too wide, a mail that ran to the capture's end past other mails' header lines,
// and lines that a pattern would match but for the blanks at their end (a terminal program pads
// them). A second read of the capture, made only when a warning needs it, finds what the scan
// did not count. Each warning is a line on standard error through Notes; nothing here keeps,
// changes or stops anything.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/config_store.h"
#include "mail/host_profile.h"
#include "mail/mail_log_format.h"
#include "text/notes.h"

namespace tr {

// The sender IDs the scan cut, as far as their width tells: the scan hands each command mail's
// ID to see(), and warnAboutSenderIds judges them after the scan.
struct SenderIdSurvey {
    std::array<std::int64_t, kSenderIdMax + 1> byLength{};  // IDs of each length in bytes
    long long doubleByteLine = 0;  // the header line of the first ID holding double-byte text
    std::string doubleByteId;
    long long longestLine = 0;     // the header line of the longest ID (the first of that length)
    std::string longestId;
    void see(const char* senderId, long long headerLine);
};

// IDs that hold double-byte text, or one much longer than most: with IDLEN, a width wider than
// the IDs, so that they carry the text after them (the sender's name) and no CID matches them;
// for a host of fixed columns, a capture whose IDs do not stand where this host's do.
void warnAboutSenderIds(const SenderIdSurvey& survey, ConfigStore& store, const HostProfile& profile,
                        const char* capturePath, const Notes& notes);

// Lines of the capture after a given line, counted by what the format's tests take them for.
struct CaptureLook {
    std::int64_t headers = 0, marks = 0, ends = 0;
    // Lines a test takes only once the blanks at their end are cut off.
    std::int64_t paddedHeaders = 0, paddedMarks = 0, paddedEnds = 0;
};

// Reads the regular file at path again from the line after afterLine (0: from its first) to its
// byte upTo, -1 for its end (the bytes the run read: what a writer added since is not the run's
// to judge),
// testing every piece as the scan does; false, with look unchanged, when it is no regular file or
// cannot be read.
bool lookAgain(const char* path, const MailLogFormat& format, long long afterLine, long long upTo,
               CaptureLook& look);

// A command mail whose body ran to the capture's end: its header line, the header lines of other
// mails read as its body, and whether a line of it would be its end line but for the blanks at
// its end.
struct UnendedMail {
    long long headerLine = 0;
    std::int64_t headersInBody = 0;
    bool endLineWithBlanks = false;
};

// "no line matched MAILEND=... after line N; K header lines were read as its body", and, when
// the end line is there but for its blanks, the MAILEND that would match it, made from mailEnd,
// the configured pattern (null: the host's end line is built in). Nothing when no other mail's
// header line stands in the body and no blanks hide the end line: a last mail still being
// written.
void explainUnendedMail(const UnendedMail& mail, const char* capturePath, const char* mailEnd, const Notes& notes);

// KEY="PATTERN*": the setting that matches what pattern matches with blanks after it.
std::string patternWithBlanksAfter(const char* key, const char* pattern);

}  // namespace tr
