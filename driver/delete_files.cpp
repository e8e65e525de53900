#include "driver/delete_files.h"

#include <string>

#include "driver/scan.h"
#include "ledger/repair.h"
#include "mail/mail_reader.h"
#include "platform/platform.h"
#include "text/text_file.h"
#include "text/wildcard.h"

namespace tr {

namespace {

constexpr int kUntakenFound = -1;  // a look at another file met a command mail not taken yet
constexpr char kGrewReason[] = "it grew while it was read: it holds mail not taken yet";

// Whether a command mail of another DELETE file, read to its end and known by its digest, is one
// not taken yet: 0 when the record (or this run) took it, else kUntakenFound.
int lookAtMail(Run& run, MailReader& reader) {
    reader.identify();
    for (std::string_view line; reader.nextBodyLine(line) == MailReader::Line::Body;) {
    }
    const Digest128 id = reader.identity();
    if (reader.readFailed()) return kUntakenFound;
    if (run.recordOn && !run.recordLoaded) {
        // This run took nothing, or the record would be read already; one that cannot be read
        // whole cannot tell, and the file stays.
        run.recordLoaded = true;
        const RecordLoad load =
            run.record.load(recordToRead(run.transaction, run.dryRun()), run.clock, run.transaction.ownerRule());
        if (load != RecordLoad::Ok && load != RecordLoad::Absent) {
            run.recordOn = false;  // nor is it replaced
            return kUntakenFound;
        }
    }
    return run.record.find(id) != nullptr ? 0 : kUntakenFound;
}

// Without a whole format a file cannot be read mail by mail, but the header test still tells
// one that holds no mail: no line matches FHEAD. Without FHEAD nothing can tell, and it holds mail.
bool holdsAHeaderLine(const Run& run, const char* path) {
    const char* header = run.store.findFirst("FHEAD", nullptr);
    if (header == nullptr) return true;
    const WildcardPattern pattern(header);
    TextFile file(path, "rt", -1);
    if (file.error()) return true;
    for (LinePiece piece; file.stream().readLine(254, piece);)
        if (pattern.matches(piece.text)) return true;
    return file.stream().failed();
}

// Why a DELETE file other than the capture must stay, or null: it is read as the capture is,
// by the same scan, silently: its fates are not this run's.
const char* probeFile(Run& run, const CancelList* cancelList, const char* path, const sys::FileInfo& info) {
    if (info.size == 0) return nullptr;
    if (run.format == nullptr || cancelList == nullptr)
        return holdsAHeaderLine(run, path) ? "it cannot be read with the configured format" : nullptr;
    TextFile other(path, "rt", -1);
    sys::FileInfo opened;
    if (other.error() || !sys::fileInfo(other.stream().fd(), opened) || !opened.sameFileAs(info))
        return "it cannot be read";
    other.stream().setReadLimit(opened.size);  // what it holds beyond is judged by its size below
    MailReader reader(other.stream(), *run.format);
    ScanCounts counts;
    const int status = scan(reader, *cancelList, Reporter{}, counts,
                            [&run](MailReader& mail, const char*, long long) { return lookAtMail(run, mail); });
    if (status == kUntakenFound) return "it holds a command mail not taken yet";
    if (status != 0 || other.stream().failed()) return "it cannot be read";
    if (!run.doubt.empty() && counts.headers > 0) return run.doubt.c_str();  // it holds mail
    sys::FileInfo now;
    if (!sys::fileInfo(other.stream().fd(), now)) return "it cannot be read";
    if (now.size > opened.size) return kGrewReason;
    if (now.size != opened.size || now.modified != opened.modified) return "it changed while it was read";
    return nullptr;
}

}  // namespace

std::vector<const char*> deletePaths(ConfigStore& store) {
    std::vector<const char*> paths;
    for (const char* path = store.findFirst("DELETE", nullptr); path != nullptr; path = store.findNext(nullptr))
        paths.push_back(path);
    return paths;
}

void lookAtDeleteFiles(Run& run, Deletions& deletions) {
    Transaction& transaction = run.transaction;
    deletions.protect(transaction.path(), "it is the command file");
    deletions.protect(transaction.journalPath().c_str(), "it is the command file's journal");
    deletions.protect(transaction.recordPath().c_str(), "it is the record of taken mail");
    deletions.protect(transaction.newRecordPath().c_str(), "it is the record of taken mail");
    deletions.protect(run.configPath, "it is the configuration file");
    deletions.look(deletePaths(run.store));
}

bool deleteLooked(Run& run, Deletions& deletions, const CancelList* cancelList) {
    return deletions.run([&](const char* path, const sys::FileInfo& info) {
        return probeFile(run, cancelList, path, info);
    });
}

bool runDeletions(Run& run, const CancelList* cancelList) {
    Deletions deletions(run.output.notes, run.reporter.deletionTeller());
    lookAtDeleteFiles(run, deletions);
    return deleteLooked(run, deletions, cancelList);
}

}  // namespace tr
