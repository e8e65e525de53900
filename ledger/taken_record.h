// The record of taken mail: which mails the runs on one command file have appended as blocks,
// each known by the digest of its lines, with when it was taken, the day a run last saw it and
// the host whose clock said so. It lives beside the command file (the command file's path with
// ".taken"), is read whole in one pass, and is replaced whole: the new record goes to a file of
// its own (".taken.new"), synced, then renamed into place. Each of its lines carries a check of
// its own text, so that a record changed anywhere is refused whole; salvage() keeps what is
// sound of one for a repair. An entry is left out of the next record once its mail has not been
// seen for kKeepDays by the clock of the host that last stamped it, or for kOthersKeepDays by
// another host's: one host's clock set far ahead makes nobody else's entries go. This module
// never touches the command file or its journal; failures come back as results, with errno set
// where the system said why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "text/digest.h"

namespace tr {

struct TakenMail {
    Digest128 id;
    long long takenAt = 0;   // seconds since 1970, UTC
    std::int32_t seenDay = 0;  // days since 1970, UTC: 32 bits keep an entry at 32 bytes
    std::uint32_t host = 0;  // the host whose clock gave seenDay; 0 when unknown (a record of the first format)
};

// The clock one run goes by: read once, with the host whose clock it is. A run makes it with
// TakenRecord::systemClock(), a test with TakenRecord::clockAt().
struct RecordClock {
    long long now = 0;       // seconds since 1970, UTC, within what the record can write
    long long today = 0;     // now's day since 1970
    std::uint32_t host = 0;  // TakenRecord::hostIdOf the host's name
};

// A line that salvage() left out, by its number in the file (the heading is line 1), and why.
struct DroppedLine {
    long long line = 0;
    std::string why;
};

enum class RecordLoad {
    Ok,
    Absent,      // no record yet: nothing was taken
    Unreadable,  // it exists but cannot be read; errno says why
    Malformed,   // it was read, but is not one whole record (a line cut short, changed or missing)
};

class TakenRecord {
public:
    static constexpr long long kKeepDays = 400;
    static constexpr long long kOthersKeepDays = 10 * kKeepDays;  // for what another host's clock stamped
    static constexpr long long kMostBytes = 256LL << 20;  // some four million entries
    // The latest time the record holds: its day still fits an entry's seen day.
    static constexpr long long kLatestTime = 2147483647LL * 86400 + 86399;

    static std::string pathFor(const std::string& commandFilePath) { return commandFilePath + ".taken"; }
    static std::string newPathFor(const std::string& commandFilePath) { return commandFilePath + ".taken.new"; }
    // The new record's path for the name a journal gives it (none: a version that used the stem).
    static std::string namedNewPath(const std::string& stem, const std::string& name) {
        return name.empty() ? stem : stem + "." + name;
    }
    static long long dayOf(long long time) { return time / 86400; }

    // The clock of a run at seconds since 1970 on the host of that name: a time before 1970
    // counts as 1970, and one past kLatestTime as kLatestTime, so that the record never holds a
    // time it cannot read back. systemClock() is the system's, now, on this host.
    static RecordClock clockAt(long long seconds, std::string_view hostName);
    static RecordClock systemClock();
    // A host's short name in the record: a digest of its name, never 0.
    static std::uint32_t hostIdOf(std::string_view hostName);

    // Replaces what the record holds with the file at path (empty when Absent); its entries
    // expire by clock when the record is written. The file is believed only when it is ours beside commandFile
    // (sys::openOwnFile); with none, only when it is the user's own. trouble() then says what
    // was wrong with it, or, for Malformed, which line is not sound and why.
    RecordLoad load(const std::string& path, const RecordClock& clock, const sys::FileInfo* commandFile = nullptr);
    const std::string& trouble() const { return trouble_; }
    RecordLoad parse(std::string_view bytes, const RecordClock& clock);
    // For a repair: as load() and parse(), but every entry whose line is sound is kept, whatever
    // else the file holds, and dropped lists in order the lines left out (or missing: the end
    // line's number past the last line when there is none). Ok whenever a file was read; text()
    // is then a whole record of the entries kept.
    RecordLoad salvage(const std::string& path, const RecordClock& clock, std::vector<DroppedLine>& dropped,
                       const sys::FileInfo* commandFile = nullptr);
    RecordLoad salvageText(std::string_view bytes, const RecordClock& clock, std::vector<DroppedLine>& dropped);

    // The entry of a mail taken before, or null, expired or not; a run that sees it renews it
    // for its clock's day and host, unless a clock already stamped it that day or later.
    const TakenMail* find(const Digest128& id) const;
    const TakenMail* see(const Digest128& id, const RecordClock& clock);
    // Records a mail this run takes at clock's time; false when it was in the record.
    bool take(const Digest128& id, const RecordClock& clock);

    // The entries held, those that the next record leaves out included.
    std::size_t size() const { return entries_.size(); }
    // Whether the record on disk differs from what text() would write (new, renewed or
    // expired entries, a line dropped, an earlier format).
    bool changed() const { return changed_; }
    // Whether a run on clock leaves mail's entry out of the record it writes.
    static bool expired(const TakenMail& mail, const RecordClock& clock);
    // The record's bytes, in the current format, without the entries that have expired by clock.
    std::string text(const RecordClock& clock) const;
    // The same bytes handed to out in pieces of some 64 KiB, in order, until out returns false.
    void writeText(const RecordClock& clock, const std::function<bool(std::string_view)>& out) const;

private:
    // The entries, in blocks of 2,048 that never move: the record grows without copying what it
    // holds, so that n entries take their own bytes and a block, where a vector took twice that
    // while it grew (the peak of a first run that took 293,282 mails: 86 bytes an entry, so 41).
    class Entries {
    public:
        std::size_t size() const { return size_; }
        void reserve(std::size_t entries) { blocks_.reserve((entries + kBlock - 1) / kBlock); }
        void clear() { resize(0); }
        void resize(std::size_t entries) {  // never more than there are
            size_ = entries;
            blocks_.resize((entries + kBlock - 1) / kBlock);
        }
        void push_back(const TakenMail& mail) {
            if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<TakenMail[]>(kBlock));
            (*this)[size_++] = mail;
        }
        TakenMail& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
        const TakenMail& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
        struct Iterator {
            const Entries* entries;
            std::size_t at;
            const TakenMail& operator*() const { return (*entries)[at]; }
            Iterator& operator++() { return ++at, *this; }
            bool operator!=(const Iterator& other) const { return at != other.at; }
        };
        Iterator begin() const { return {this, 0}; }
        Iterator end() const { return {this, size_}; }

    private:
        static constexpr std::size_t kBlock = 2048;
        std::vector<std::unique_ptr<TakenMail[]>> blocks_;
        std::size_t size_ = 0;
    };

    void clear();
    RecordLoad read(const std::string& path, const sys::FileInfo* commandFile, std::unique_ptr<char[]>& bytes,
                    std::size_t& size);
    static std::uint32_t tagOf(const Digest128& id) { return static_cast<std::uint32_t>(id.high >> 32); }
    std::uint32_t slotFor(const Digest128& id, std::size_t index) const;
    long long slotOf(const Digest128& id) const;
    void index();
    void insert(const TakenMail& mail);
    void rehash(std::size_t room);
    void place(std::size_t index);

    Entries entries_;
    std::vector<std::uint32_t> slots_;  // open addressing by id.low: an entry's index + 1 and a tag (slotFor), 0 when free
    bool changed_ = false;
    std::string trouble_;
};

// Writes bytes to a file made anew at path (a leftover of a dead run there is removed first)
// and makes them durable; false with errno set.
// The file is made as the run's own (sys::createOwnFile) beside commandFile, or, with none, as
// the user's alone.
bool writeRecordFile(const std::string& path, std::string_view bytes, const sys::FileInfo* commandFile = nullptr);
// The same with record's text for clock, written as it is made; digest is that of the bytes
// written.
bool writeRecordFile(const std::string& path, const TakenRecord& record, const RecordClock& clock, Digest128& digest,
                     const sys::FileInfo* commandFile = nullptr);
// The same under a name made fresh beside stem, exclusively (stem "." and a few letters and
// digits, returned in name and path): a file another account planted at any name never
// matters. path is set as soon as the file is made, also when the write then fails.
bool writeFreshRecordFile(const std::string& stem, std::string& name, std::string& path, const TakenRecord& record,
                          const RecordClock& clock, Digest128& digest, const sys::FileInfo* commandFile = nullptr);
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
