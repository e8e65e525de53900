// The scan of a capture or of any other file of mail, shared by every reading of one: it keeps
// no state of its own, so reading another file is a second call.
#pragma once

#include "mail/cancel_list.h"
#include "mail/mail_reader.h"
#include "operator/dry_run.h"
#include "operator/operator_checks.h"

namespace tr {

// Reads the capture mail by mail and decides each one's fate: the reporter hears it, counts
// gathers it, and action gets each command mail that passed the cancel test (0 to go on, else
// the status that ends the scan). 0 when the capture was read to its end.
template <typename Action>
int scan(MailReader& reader, const CancelList& cancelList, const Reporter& reporter, ScanCounts& counts,
         Action&& action) {
    for (MailHead mail; reader.nextMail(mail);) {
        const char* senderId = mail.senderId;
        if (counts.headers++ == 0) counts.firstHeaderLine = mail.headerLine;
        switch (mail.result) {
        case HeadResult::EndOfLog: reporter.fate(mail.headerLine, senderId, "ends the capture"); return 0;
        case HeadResult::NotCommand:
            ++counts.notCommand;
            reporter.fate(mail.headerLine, senderId, "not a command mail");
            reader.passBody();
            continue;
        case HeadResult::CommandMail: break;
        }
        if (senderId[0] == '\0') ++counts.emptySenderIds;
        counts.ids.see(senderId, mail.headerLine);
        if (const char* pattern = cancelList.cancelledBy(senderId)) {
            reporter.cancelled(mail.headerLine, senderId, pattern);
            ++counts.cancelled;
            reader.passBody();
            continue;
        }
        if (int status = action(reader, senderId, mail.headerLine); status != 0) return status;
    }
    return 0;
}

}  // namespace tr
