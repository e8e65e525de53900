// The record of taken mail: which mails the runs on one command file have appended as blocks,
// each known by the digest of its lines, with when it was taken and the day a run last saw it.
// It lives beside the command file (the command file's path with ".taken"), is read whole in
// one pass, and is replaced whole: the new record goes to a file of its own (".taken.new"),
// synced, then renamed into place. An entry whose mail no run has seen for kKeepDays days is
// left out of the next record. This module never touches the command file or its journal;
// failures come back as results, with errno set where the system said why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "text/digest.h"

namespace tr {

struct TakenMail {
    Digest128 id;
    long long takenAt = 0;  // seconds since 1970, UTC
    long long seenDay = 0;  // days since 1970, UTC
};

enum class RecordLoad {
    Ok,
    Absent,      // no record yet: nothing was taken
    Unreadable,  // it exists but cannot be read; errno says why
    Malformed,   // it was read, but is not one whole record
};

class TakenRecord {
public:
    static constexpr long long kKeepDays = 400;
    static constexpr long long kMostBytes = 256LL << 20;  // some five million entries

    static std::string pathFor(const std::string& commandFilePath) { return commandFilePath + ".taken"; }
    static std::string newPathFor(const std::string& commandFilePath) { return commandFilePath + ".taken.new"; }
    static long long dayOf(long long time) { return time / 86400; }

    // Replaces what the record holds with the file at path (empty when Absent). today decides
    // which entries have expired.
    // The file is believed only when it is ours beside commandFile (sys::openOwnFile); with
    // none, only when it is the user's own. trouble() then says what was wrong with it.
    RecordLoad load(const std::string& path, long long today, const sys::FileInfo* commandFile = nullptr);
    const std::string& trouble() const { return trouble_; }
    RecordLoad parse(std::string_view bytes, long long today);

    // The entry of a mail taken before, or null; a run that sees it renews it for today.
    const TakenMail* find(const Digest128& id) const;
    const TakenMail* see(const Digest128& id, long long today);
    // Records a mail this run takes at time now (seconds); false when it was in the record.
    bool take(const Digest128& id, long long now);

    std::size_t size() const { return entries_.size(); }
    // Whether the record on disk differs from what text() would write (new, renewed or
    // expired entries).
    bool changed() const { return changed_; }
    // The record's bytes, without the entries that have expired by today.
    std::string text(long long today) const;
    // The same bytes handed to out in pieces of some 64 KiB, in order, until out returns false.
    void writeText(long long today, const std::function<bool(std::string_view)>& out) const;

private:
    long long slotOf(const Digest128& id) const;
    void index();
    void insert(const TakenMail& mail);
    void rehash(std::size_t room);
    void place(std::size_t index);

    std::vector<TakenMail> entries_;
    std::vector<std::uint32_t> slots_;  // open addressing by id.low: an entry's index + 1, 0 when free
    bool changed_ = false;
    std::string trouble_;
};

// Writes bytes to a file made anew at path (a leftover of a dead run there is removed first)
// and makes them durable; false with errno set.
// The file is made as the run's own (sys::createOwnFile) beside commandFile, or, with none, as
// the user's alone.
bool writeRecordFile(const std::string& path, std::string_view bytes, const sys::FileInfo* commandFile = nullptr);
// The same with record's text for today, written as it is made; digest is that of the bytes
// written.
bool writeRecordFile(const std::string& path, const TakenRecord& record, long long today, Digest128& digest,
                     const sys::FileInfo* commandFile = nullptr);
// The digest of the file at path, read whole; false with errno set (ENOENT when absent).
bool digestRecordFile(const std::string& path, Digest128& digest);
// The new record renamed into place, and the rename made durable; false with errno set.
bool installRecordFile(const std::string& newPath, const std::string& path);

enum class RecordCompletion {
    InPlace,  // the record of that digest is in place (now, or it was already)
    Gone,     // neither file holds it
    Failed,   // it could not be renamed into place; errno says why
};
// A committed run's record, the file of this digest, put in place unless it is there already.
RecordCompletion completeRecordFile(const std::string& path, const std::string& newPath, const Digest128& digest);

}  // namespace tr
