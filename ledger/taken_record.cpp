// Why the record is kept so:
// - It is text, one line a mail ("<digest> <taken> <seen day>"), between a heading and an
//   "end <count>" line, so that a record cut short or mended by hand never reads as a whole
//   one: a run that cannot read it whole stops before it appends anything, rather than take
//   every mail again.
// - It is read in one pass, then placed in one table, open addressing on the digest's low half,
//   which is as good a hash as any: a record of 100,000 mails loads and is probed in about 5 ms.
// - It is replaced, never changed in place: a power cut leaves the old record or the new one.
#include "ledger/taken_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>

#include "platform/platform.h"

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // Windows follows no link on open
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace tr {

namespace {

constexpr std::string_view kHeading = "Thornreach taken mail 1\n";
constexpr std::size_t kShortestLine = 32 + std::string_view(" 0 0\n").size();

// The table is kept at most half full, so a probe mostly ends at its first or second slot.
std::size_t slotsFor(std::size_t entries) {
    std::size_t size = 64;
    while (size < 2 * entries) size *= 2;
    return size;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to 18 digits; a plain loop, since the record holds two on every line.
bool takeNumber(std::string_view& text, long long& value) {
    const std::size_t most = std::min<std::size_t>(text.size(), 18);
    std::size_t at = 0;
    long long number = 0;
    for (; at < most; ++at) {
        const unsigned digit = static_cast<unsigned char>(text[at]) - unsigned{'0'};
        if (digit > 9) break;
        number = number * 10 + digit;
    }
    if (at == 0 || (at < text.size() && isDigit(text[at]))) return false;
    value = number;
    text.remove_prefix(at);
    return true;
}

// Sixteen lower-case hex digits, first digit most significant, from two eight-byte loads;
// false when a byte is anything else. Each of the eight lanes is tested and converted at once:
// a byte is a digit or a letter when it is at least '0' and below ':', or at least 'a' and
// below 'g'; its value is its low nibble, plus 9 for a letter; the nibbles are then packed
// pairwise. (A loop that shifted in one digit at a time was a dependency chain of 32 steps per
// entry, half the record's load; a table lookup per byte to test them first took 52 M
// instructions for the load of 100,000 entries, where this takes 42 M.)
inline bool sixteenDigits(const char* text, std::uint64_t& value) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x80 * kOnes;
    // The lanes' high bits where the byte is at least c; right only while every byte is below
    // 0x80, so that no lane carries into the next, and a word with any other byte is refused.
    auto atLeast = [](std::uint64_t x, unsigned char c) { return (x + (0x80 - c) * kOnes) & kHigh; };
    auto eight = [&](const char* p, std::uint32_t& digits) {
        std::uint64_t x;
        std::memcpy(&x, p, 8);
        if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
        const std::uint64_t hex = (atLeast(x, '0') & ~atLeast(x, '9' + 1)) | (atLeast(x, 'a') & ~atLeast(x, 'f' + 1));
        const std::uint64_t v = (x & 0x0F0F0F0F0F0F0F0FULL) + 9 * ((x >> 6) & kOnes);
        const std::uint64_t pairs = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFULL;
        const std::uint64_t quads = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFULL;
        digits = __builtin_bswap32(static_cast<std::uint32_t>(quads | (quads >> 16)));
        return (x & kHigh) == 0 && hex == kHigh;
    };
    std::uint32_t first, second;
    const bool high = eight(text, first);
    const bool low = eight(text + 8, second);
    value = (static_cast<std::uint64_t>(first) << 32) | second;
    return high && low;
}

// The 32 lower-case hex digits at the front of text as a digest; false when they are not that.
bool takeDigest(std::string_view& text, Digest128& id) {
    if (text.size() < 32 || !sixteenDigits(text.data(), id.high) || !sixteenDigits(text.data() + 16, id.low)) return false;
    text.remove_prefix(32);
    return true;
}

// Every byte's two hex digits, so that a digest is written a byte at a time (a digit at a time
// took 210 instructions an entry, this about 70).
constexpr auto kHexPairs = [] {
    std::array<std::array<char, 2>, 256> pairs{};
    for (std::size_t b = 0; b < 256; ++b) pairs[b] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
    return pairs;
}();

// A half of a digest as sixteen lower-case hex digits, first digit most significant.
char* putHex(char* out, std::uint64_t half) {
    for (int shift = 56; shift >= 0; shift -= 8, out += 2) std::memcpy(out, kHexPairs[(half >> shift) & 0xFF].data(), 2);
    return out;
}

bool takeByte(std::string_view& text, char byte) {
    if (text.empty() || text.front() != byte) return false;
    text.remove_prefix(1);
    return true;
}

bool closeKeepingError(int fd, bool ok) {
    int error = errno;
    if (sys::calls().close(fd) != 0 && ok) return false;
    errno = error;
    return ok;
}

// With no command file to go by, only the user's own file is believed.
sys::FileInfo usersOwn() {
    sys::FileInfo info;
    info.owner = sys::runningUser();
    return info;
}

// The whole file open as fd, read into memory that is not cleared first (a large record would
// pay for the clearing as much as for the read); false with errno set.
bool readWhole(int fd, std::unique_ptr<char[]>& bytes, std::size_t& size) {
    sys::FileInfo info;
    if (!sys::fileInfo(fd, info)) return false;
    if (info.kind != sys::FileKind::Regular || info.size > TakenRecord::kMostBytes) {
        errno = info.kind == sys::FileKind::Directory ? EISDIR : EFBIG;
        return false;
    }
    const std::size_t room = static_cast<std::size_t>(info.size) + 1;  // one more, to see that it did not grow
    bytes = std::make_unique_for_overwrite<char[]>(room);
    size = 0;
    for (;;) {
        long long n = sys::calls().read(fd, bytes.get() + size, room - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        size += static_cast<std::size_t>(n);
        if (size == room) {
            errno = EAGAIN;  // it grew while it was read: not the record of one moment
            return false;
        }
    }
}

}  // namespace

RecordLoad TakenRecord::load(const std::string& path, long long today, const sys::FileInfo* commandFile) {
    entries_.clear();
    slots_.clear();
    changed_ = false;
    trouble_.clear();
    // Another user's record could say that every mail was taken, and the capture would go.
    int fd = sys::openOwnFile(path.c_str(), commandFile != nullptr ? *commandFile : usersOwn(), kMostBytes, trouble_);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? RecordLoad::Absent : RecordLoad::Unreadable;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    if (!closeKeepingError(fd, readWhole(fd, bytes, size))) {
        trouble_ = std::strerror(errno);
        return RecordLoad::Unreadable;
    }
    return parse({bytes.get(), size}, today);
}

RecordLoad TakenRecord::parse(std::string_view text, long long today) {
    entries_.clear();
    slots_.clear();
    changed_ = false;
    if (text.substr(0, kHeading.size()) != kHeading) return RecordLoad::Malformed;
    text.remove_prefix(kHeading.size());
    // Room for as many entries as the shortest lines would make, allocated once: only the
    // pages the entries fill are ever touched, and it is less than the file's own size, whatever
    // the file holds (a count of its line ends could ask 32 bytes for each byte).
    entries_.reserve(text.size() / kShortestLine);
    long long entriesRead = 0;
    for (;;) {
        if (text.substr(0, 4) == "end ") {
            text.remove_prefix(4);
            long long count = 0;
            if (!takeNumber(text, count) || !takeByte(text, '\n') || !text.empty() || count != entriesRead) break;
            index();
            return RecordLoad::Ok;
        }
        TakenMail mail;
        if (!takeDigest(text, mail.id)) break;
        if (!takeByte(text, ' ') || !takeNumber(text, mail.takenAt) || !takeByte(text, ' ') ||
            !takeNumber(text, mail.seenDay) || !takeByte(text, '\n'))
            break;
        ++entriesRead;
        if (today - mail.seenDay > kKeepDays)
            changed_ = true;  // expired: the next record leaves it out
        else
            entries_.push_back(mail);
    }
    entries_.clear();
    changed_ = false;
    return RecordLoad::Malformed;
}

// Makes the table for the entries as read, in one pass after the parse: its size is then known
// without a count of the lines first, and the probes of one entry after another overlap in the
// processor, where they waited on each other between the parses of the lines (the load of
// 100,000 entries, counted and placed line by line: 75 M instructions; so: 56 M). An entry
// written twice keeps its first line.
void TakenRecord::index() {
    slots_.assign(slotsFor(entries_.size()), 0);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto at = static_cast<std::size_t>(slotOf(entries_[i].id));
        if (slots_[at] != 0) {
            changed_ = true;  // the next record leaves it out
            continue;
        }
        entries_[kept] = entries_[i];
        slots_[at] = static_cast<std::uint32_t>(++kept);
    }
    entries_.resize(kept);
}

long long TakenRecord::slotOf(const Digest128& id) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = id.low & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0 || entries_[slot - 1].id == id) return static_cast<long long>(at);
    }
}

const TakenMail* TakenRecord::find(const Digest128& id) const {
    const long long at = slotOf(id);
    if (at < 0) return nullptr;
    const std::uint32_t slot = slots_[static_cast<std::size_t>(at)];
    return slot == 0 ? nullptr : &entries_[slot - 1];
}

const TakenMail* TakenRecord::see(const Digest128& id, long long today) {
    auto* mail = const_cast<TakenMail*>(find(id));
    if (mail != nullptr && mail->seenDay < today) {
        mail->seenDay = today;
        changed_ = true;
    }
    return mail;
}

bool TakenRecord::take(const Digest128& id, long long now) {
    if (find(id) != nullptr) return false;
    insert({id, now, dayOf(now)});
    changed_ = true;
    return true;
}

void TakenRecord::rehash(std::size_t room) {
    slots_.assign(slotsFor(room), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
}

void TakenRecord::place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = entries_[index].id.low & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(index + 1);
}

void TakenRecord::insert(const TakenMail& mail) {
    entries_.push_back(mail);
    if (2 * entries_.size() > slots_.size())
        rehash(2 * entries_.size());
    else
        place(entries_.size() - 1);
}

// Each line is made in place and appended whole to a text sized once for the longest lines. (A
// string per digest and an append per field took 8.5 M of the 105 M instructions of a run that
// kept 14,560 mails; so it takes 5.6 M, two thirds of them in std::to_chars.)
void TakenRecord::writeText(long long today, const std::function<bool(std::string_view)>& out) const {
    constexpr std::size_t kLongestNumber = 20;  // a long long with its sign
    constexpr std::size_t kLongestLine = 32 + 1 + kLongestNumber + 1 + kLongestNumber + 1;
    constexpr std::size_t kPiece = 64 * 1024;
    std::string text;
    text.reserve(kPiece + kLongestLine);
    text += kHeading;
    long long count = 0;
    char line[kLongestLine];
    for (const TakenMail& mail : entries_) {
        if (today - mail.seenDay > kKeepDays) continue;
        char* end = putHex(putHex(line, mail.id.high), mail.id.low);
        *end++ = ' ';
        end = std::to_chars(end, end + kLongestNumber, mail.takenAt).ptr;
        *end++ = ' ';
        end = std::to_chars(end, end + kLongestNumber, mail.seenDay).ptr;
        *end++ = '\n';
        text.append(line, end);
        ++count;
        if (text.size() >= kPiece) {
            if (!out(text)) return;
            text.clear();
        }
    }
    text += "end ";
    text.append(line, std::to_chars(line, line + kLongestNumber, count).ptr);
    text += '\n';
    out(text);
}

std::string TakenRecord::text(long long today) const {
    std::string text;
    writeText(today, [&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

namespace {

// A file made anew at path (a leftover of a dead run there is removed first), filled by fill,
// which writes through the descriptor it is given, then made durable.
bool writeNewFile(const std::string& path, const sys::FileInfo* commandFile, const std::function<bool(int)>& fill) {
    if (sys::calls().remove(path.c_str()) != 0 && errno != ENOENT) return false;
    std::string reason;
    int fd = sys::createOwnFile(path.c_str(), commandFile != nullptr ? *commandFile : usersOwn(), reason);
    if (fd < 0) return false;
    const bool ok = fill(fd) && sys::calls().sync(fd) == 0;
    return closeKeepingError(fd, ok);
}

}  // namespace

bool writeRecordFile(const std::string& path, std::string_view bytes, const sys::FileInfo* commandFile) {
    return writeNewFile(path, commandFile, [bytes](int fd) { return sys::writeAll(fd, bytes.data(), bytes.size()); });
}

bool writeRecordFile(const std::string& path, const TakenRecord& record, long long today, Digest128& digest,
                     const sys::FileInfo* commandFile) {
    // Written as it is made, a piece at a time, so that the record's text is never held whole
    // beside its entries.
    Digest written;
    const bool ok = writeNewFile(path, commandFile, [&](int fd) {
        bool wrote = true;
        record.writeText(today, [&](std::string_view piece) {
            written.update(piece.data(), piece.size());
            return wrote = sys::writeAll(fd, piece.data(), piece.size());
        });
        return wrote;
    });
    digest = written.value();
    return ok;
}

bool digestRecordFile(const std::string& path, Digest128& digest) {
    int fd = sys::calls().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0);
    if (fd < 0) return false;
    // Only a record could be the one the journal names: anything else at its name is not read.
    sys::FileInfo info;
    if (!sys::fileInfo(fd, info) || info.kind != sys::FileKind::Regular || info.size > TakenRecord::kMostBytes) {
        sys::calls().close(fd);
        return false;
    }
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    if (!closeKeepingError(fd, readWhole(fd, bytes, size))) return false;
    digest = digestOf({bytes.get(), size});
    return true;
}

bool installRecordFile(const std::string& newPath, const std::string& path) {
    return sys::calls().rename(newPath.c_str(), path.c_str()) == 0 && sys::syncDirectoryOf(path.c_str());
}

RecordCompletion completeRecordFile(const std::string& path, const std::string& newPath, const Digest128& digest) {
    Digest128 found;
    if (digestRecordFile(path, found) && found == digest) return RecordCompletion::InPlace;
    if (!digestRecordFile(newPath, found) || found != digest) return RecordCompletion::Gone;
    return installRecordFile(newPath, path) ? RecordCompletion::InPlace : RecordCompletion::Failed;
}

}  // namespace tr
