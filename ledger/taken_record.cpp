// The record's text, in its second format:
//
//     Thornreach taken mail 2
//     <digest> <taken> <seen day> <host> <check>
//     ...
//     end <count> <check>
//
// one line a mail between the heading and the end line: the mail's digest (32 lower-case hex
// digits), when it was taken (seconds since 1970, UTC), the day a run last saw it (days since
// 1970) and the host whose clock gave that day (8 hex digits), each field after one blank, with
// a line end of "\n" alone. Numbers are decimal, 1 to 18 digits. Every line but the heading ends
// in its check: 8 hex digits, the low 32 bits of the XXH3-128 digest of the line's text before
// the blank that leads the check. The first format ("Thornreach taken mail 1") has lines of
// the first three fields alone and an end line of its count alone; it is read as it is, its
// entries stamped by no known host, and the next record written is of the second format.
//
// Why the record is kept so:
// - It is text, between a heading and an end line that counts the entries, and each line checks
//   its own text, so that a record cut short, changed or mended by hand never reads as a whole
//   one: a run that cannot read it whole stops before it appends anything, rather than take
//   every mail again. A repair keeps every line that is sound (salvage()).
// - An entry goes only by the clock of the host that stamped it last, or after far longer by
//   any other's: a host whose clock is a year ahead forgets none of the others' entries, while a
//   long pause with right clocks still lets old ones go. It goes when the record is written, so
//   that a mail the run sees again keeps its entry however long it was not seen.
// - It is read in one pass, then placed in one table, open addressing on the digest's low half,
//   which is as good a hash as any, each slot tagged with bits of the high half: a record of
//   100,000 mails loads and is probed in about 5.8 ms (3.3 ms in the first format, without the
//   checks; the micro-bench, medians of nine).
// - It is replaced, never changed in place: a power cut leaves the old record or the new one.
#include "ledger/taken_record.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <utility>

#include "platform/platform.h"

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // Windows follows no link on open
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace tr {

namespace {

constexpr std::string_view kHeading = "Thornreach taken mail 2\n";
constexpr std::string_view kFirstHeading = "Thornreach taken mail 1\n";
constexpr int kFormat = 2;
// The shortest entry line of each format, by which the entries are reserved.
constexpr std::size_t kShortestLine[] = {0, 32 + std::string_view(" 0 0\n").size(),
                                         32 + std::string_view(" 0 0 00000000 00000000\n").size()};

// The table is kept at most five eighths full, so a probe mostly ends at its first or second
// slot. (Half full, the 293,282 entries of a first run took 4 MB of slots; so, 2 MB.)
std::size_t slotsFor(std::size_t entries) {
    std::size_t size = 64;
    while (5 * size < 8 * entries) size *= 2;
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

// Eight lower-case hex digits, first digit most significant, from one eight-byte load; false
// when a byte is anything else. The eight lanes are tested and converted at once: a byte is a
// digit or a letter when it is at least '0' and below ':', or at least 'a' and below 'g'; its
// value is its low nibble, plus 9 for a letter; the nibbles are then packed pairwise. (A loop
// that shifted in one digit at a time was a dependency chain of 32 steps per digest, half the
// record's load; a table lookup per byte to test them first took 52 M instructions for the load
// of 100,000 entries, where this took 42 M.) The host and the check are read by it too: a loop
// that branched on each digit's kind made the load of 100,000 entries of the second format
// take 8 ms where this takes 4.9 (the micro-bench, medians of nine), mostly in mispredicted
// branches.
inline bool eightDigits(const char* text, std::uint32_t& value) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x80 * kOnes;
    // The lanes' high bits where the byte is at least c; right only while every byte is below
    // 0x80, so that no lane carries into the next, and a word with any other byte is refused.
    auto atLeast = [](std::uint64_t x, unsigned char c) { return (x + (0x80 - c) * kOnes) & kHigh; };
    std::uint64_t x;
    std::memcpy(&x, text, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    const std::uint64_t hex = (atLeast(x, '0') & ~atLeast(x, '9' + 1)) | (atLeast(x, 'a') & ~atLeast(x, 'f' + 1));
    const std::uint64_t v = (x & 0x0F0F0F0F0F0F0F0FULL) + 9 * ((x >> 6) & kOnes);
    const std::uint64_t pairs = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFULL;
    const std::uint64_t quads = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFULL;
    value = __builtin_bswap32(static_cast<std::uint32_t>(quads | (quads >> 16)));
    return (x & kHigh) == 0 && hex == kHigh;
}

inline bool sixteenDigits(const char* text, std::uint64_t& value) {
    std::uint32_t first, second;
    const bool high = eightDigits(text, first);
    const bool low = eightDigits(text + 8, second);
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

// Eight lower-case hex digits at the front of text; false when they are not that.
bool takeHex8(std::string_view& text, std::uint32_t& value) {
    if (text.size() < 8 || !eightDigits(text.data(), value)) return false;
    text.remove_prefix(8);
    return true;
}

char* putHex8(char* out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8, out += 2)
        std::memcpy(out, kHexPairs[(value >> shift) & 0xFF].data(), 2);
    return out;
}

// The check a line of the second format ends in: of its text before the blank that leads it.
std::uint32_t checkOf(std::string_view text) { return static_cast<std::uint32_t>(digestOf(text).low); }

enum class LineKind { Entry, End, Bad };

// Reads the line at the front of text, of the record's format, and takes it off text, a bad
// line through its line end: an entry into mail, the end line's count into count. why says
// what is wrong with a bad line.
LineKind takeLine(std::string_view& text, int format, TakenMail& mail, long long& count, const char*& why) {
    const std::string_view line = text;
    auto bad = [&](const char* reason) {
        const std::size_t end = line.find('\n');
        why = end == std::string_view::npos ? "cut short: the file ends inside it" : reason;
        text = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
        return LineKind::Bad;
    };
    LineKind kind = LineKind::Entry;
    if (text.substr(0, 4) == "end ") {
        text.remove_prefix(4);
        if (!takeNumber(text, count)) return bad("not a line of the record");
        kind = LineKind::End;
    } else {
        long long seenDay = 0;
        if (!takeDigest(text, mail.id) || !takeByte(text, ' ') || !takeNumber(text, mail.takenAt) ||
            !takeByte(text, ' ') || !takeNumber(text, seenDay))
            return bad("not a line of the record");
        // A day past the latest an entry holds was stamped by a clock far ahead: read as that day.
        mail.seenDay = static_cast<std::int32_t>(std::min<long long>(seenDay, INT32_MAX));
        mail.host = 0;
        if (format >= 2 && !(takeByte(text, ' ') && takeHex8(text, mail.host))) return bad("not a line of the record");
    }
    if (format >= 2) {
        const std::string_view checked = line.substr(0, line.size() - text.size());
        std::uint32_t check = 0;
        if (!takeByte(text, ' ') || !takeHex8(text, check) || text.empty() || text.front() != '\n')
            return bad("not a line of the record");
        if (check != checkOf(checked)) return bad("its check does not hold: it was changed after it was written");
    }
    if (!takeByte(text, '\n')) return bad("not a line of the record");
    return kind;
}

// The record's format by its heading, which is taken off text; 0 for none.
int takeHeading(std::string_view& text) {
    for (auto [heading, format] : {std::pair{kHeading, kFormat}, std::pair{kFirstHeading, 1}}) {
        if (text.substr(0, heading.size()) != heading) continue;
        text.remove_prefix(heading.size());
        return format;
    }
    return 0;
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

std::uint32_t TakenRecord::hostIdOf(std::string_view hostName) {
    const auto id = static_cast<std::uint32_t>(digestOf(hostName).low);
    return id != 0 ? id : 1;  // 0 stands for a host not known
}

RecordClock TakenRecord::clockAt(long long seconds, std::string_view hostName) {
    RecordClock clock;
    clock.now = std::clamp(seconds, 0LL, kLatestTime);
    clock.today = dayOf(clock.now);
    clock.host = hostIdOf(hostName);
    return clock;
}

RecordClock TakenRecord::systemClock() { return clockAt(static_cast<long long>(std::time(nullptr)), sys::hostName()); }

bool TakenRecord::expired(const TakenMail& mail, const RecordClock& clock) {
    return clock.today - mail.seenDay > (mail.host == clock.host ? kKeepDays : kOthersKeepDays);
}

void TakenRecord::clear() {
    entries_.clear();
    slots_.clear();
    changed_ = false;
    trouble_.clear();
}

// The file at path, read whole, when it is ours; Ok, or what load() answers instead.
RecordLoad TakenRecord::read(const std::string& path, const sys::FileInfo* commandFile, std::unique_ptr<char[]>& bytes,
                             std::size_t& size) {
    // Another user's record could say that every mail was taken, and the capture would go.
    int fd = sys::openOwnFile(path.c_str(), commandFile != nullptr ? *commandFile : usersOwn(), kMostBytes, trouble_);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? RecordLoad::Absent : RecordLoad::Unreadable;
    size = 0;
    if (!closeKeepingError(fd, readWhole(fd, bytes, size))) {
        trouble_ = std::strerror(errno);
        return RecordLoad::Unreadable;
    }
    return RecordLoad::Ok;
}

RecordLoad TakenRecord::load(const std::string& path, const RecordClock& clock, const sys::FileInfo* commandFile) {
    clear();
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    if (RecordLoad read = this->read(path, commandFile, bytes, size); read != RecordLoad::Ok) return read;
    return parse({bytes.get(), size}, clock);
}

RecordLoad TakenRecord::parse(std::string_view text, const RecordClock& clock) {
    clear();
    const int format = takeHeading(text);
    if (format == 0) {
        trouble_ = "line 1: not the heading of a record of taken mail";
        return RecordLoad::Malformed;
    }
    // Room for as many entries as the shortest lines would make, allocated once: only the
    // pages the entries fill are ever touched, and it is no more than about the file's own size,
    // whatever the file holds (a count of its line ends could ask 40 bytes for each byte).
    entries_.reserve(text.size() / kShortestLine[format]);
    const char* why = "the end line is missing: the record was cut short";
    long long line = 2;
    for (; !text.empty(); ++line) {
        TakenMail mail;
        long long count = 0;
        const LineKind kind = takeLine(text, format, mail, count, why);
        if (kind == LineKind::Bad) break;
        if (kind == LineKind::Entry) {
            changed_ = changed_ || expired(mail, clock);  // the next record leaves it out
            entries_.push_back(mail);
            continue;
        }
        if (count != static_cast<long long>(entries_.size())) {
            why = "the end line's count is not the number of entries: lines are missing";
            break;
        }
        if (!text.empty()) {
            ++line;
            why = "text follows the end line";
            break;
        }
        index();
        changed_ = changed_ || format != kFormat;  // written again in the current format
        return RecordLoad::Ok;
    }
    clear();
    trouble_ = "line " + std::to_string(line) + ": " + why;
    return RecordLoad::Malformed;
}

RecordLoad TakenRecord::salvage(const std::string& path, const RecordClock& clock, std::vector<DroppedLine>& dropped,
                                const sys::FileInfo* commandFile) {
    clear();
    dropped.clear();
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    if (RecordLoad read = this->read(path, commandFile, bytes, size); read != RecordLoad::Ok) return read;
    return salvageText({bytes.get(), size}, clock, dropped);
}

// The same grammar as parse(), line by line, but a line that is not sound is left out and the
// rest go on. A record without its heading is read as one of the current format, whose lines
// say by their checks whether they are sound; a first-format line has none, and is believed only
// under its own heading.
RecordLoad TakenRecord::salvageText(std::string_view text, const RecordClock& clock,
                                    std::vector<DroppedLine>& dropped) {
    clear();
    dropped.clear();
    const int heading = takeHeading(text);
    const int format = heading != 0 ? heading : kFormat;
    entries_.reserve(text.size() / kShortestLine[format]);
    long long entryLines = 0;  // before the end line, sound or not
    bool ended = false, whole = heading == kFormat;
    long long line = 1;
    if (heading != 0) {
        ++line;
    } else if (std::string_view first = text; !text.empty()) {
        // The first line is an entry whose heading is missing, or the heading, changed.
        TakenMail mail;
        long long count = 0;
        const char* why = nullptr;
        if (takeLine(first, format, mail, count, why) == LineKind::Bad) {
            dropped.push_back({line++, "not the heading of a record of taken mail"});
            text = first;
        }
    }
    for (; !text.empty(); ++line) {
        TakenMail mail;
        long long count = 0;
        const char* why = nullptr;
        const bool endLine = text.substr(0, 4) == "end ";
        const LineKind kind = takeLine(text, format, mail, count, why);
        whole = whole && !ended;  // nothing follows the end line of a whole record
        if (kind != LineKind::End && !endLine && !ended) ++entryLines;
        if (kind == LineKind::Entry) {
            changed_ = changed_ || expired(mail, clock);
            entries_.push_back(mail);
        } else if (kind == LineKind::Bad) {
            dropped.push_back({line, why});
            ended = ended || endLine;  // the end line, not sound: it is not missing, its count unknown
        } else if (ended) {
            dropped.push_back({line, "a second end line"});
        } else {
            ended = true;
            if (count != entryLines)
                dropped.push_back({line, "the end line counts " + std::to_string(count) + " entries where " +
                                             std::to_string(entryLines) + " lines stand: lines are missing or joined"});
        }
    }
    if (!ended) dropped.push_back({line, "the end line is missing: the record was cut short"});
    index();
    changed_ = changed_ || !whole || !dropped.empty();
    return RecordLoad::Ok;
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
        slots_[at] = slotFor(entries_[kept].id, kept);
        ++kept;
    }
    entries_.resize(kept);
}

// A slot holds an entry's index + 1 in as many low bits as the table has slots for (it is never
// more than five eighths full, so every index fits) and, above them, the same bits of the top
// half of the entry's id.high: a probe that meets another entry's slot mostly tells it so by
// those bits, without reading the entry, which lies elsewhere in memory. (The run that keeps
// every mail of 20 MB looks each of its 58,278 mails up once before it takes it; those lookups
// took 10.8% of its time, half of it in reading the entries met on the way. Tagged, 5.2%, and
// the run 49.5 ms, so 47.3, medians of 61 runs.)
std::uint32_t TakenRecord::slotFor(const Digest128& id, std::size_t index) const {
    const auto indexBits = static_cast<std::uint32_t>(slots_.size() - 1);
    return (tagOf(id) & ~indexBits) | static_cast<std::uint32_t>(index + 1);
}

long long TakenRecord::slotOf(const Digest128& id) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    const auto indexBits = static_cast<std::uint32_t>(mask);
    const std::uint32_t tag = tagOf(id) & ~indexBits;
    for (std::size_t at = id.low & mask;; at = (at + 1) & mask) {
        const std::uint32_t slot = slots_[at];
        if (slot == 0 || ((slot & ~indexBits) == tag && entries_[(slot & indexBits) - 1].id == id))
            return static_cast<long long>(at);
    }
}

const TakenMail* TakenRecord::find(const Digest128& id) const {
    const long long at = slotOf(id);
    if (at < 0) return nullptr;
    const std::uint32_t slot = slots_[static_cast<std::size_t>(at)];
    return slot == 0 ? nullptr : &entries_[(slot & static_cast<std::uint32_t>(slots_.size() - 1)) - 1];
}

const TakenMail* TakenRecord::see(const Digest128& id, const RecordClock& clock) {
    auto* mail = const_cast<TakenMail*>(find(id));
    if (mail != nullptr && mail->seenDay < clock.today) {
        mail->seenDay = static_cast<std::int32_t>(clock.today);
        mail->host = clock.host;
        changed_ = true;
    }
    return mail;
}

bool TakenRecord::take(const Digest128& id, const RecordClock& clock) {
    if (find(id) != nullptr) return false;
    insert({id, clock.now, static_cast<std::int32_t>(clock.today), clock.host});
    changed_ = true;
    return true;
}

// The table is made anew from the entries: the old one goes first, so that the two are never
// held at once.
void TakenRecord::rehash(std::size_t room) {
    std::vector<std::uint32_t>().swap(slots_);
    slots_.assign(slotsFor(room), 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) place(i);
}

void TakenRecord::place(std::size_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = entries_[index].id.low & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slotFor(entries_[index].id, index);
}

void TakenRecord::insert(const TakenMail& mail) {
    entries_.push_back(mail);
    if (5 * slots_.size() < 8 * entries_.size())
        rehash(entries_.size());  // twice the slots
    else
        place(entries_.size() - 1);
}

// Each line is made in place at the end of the piece, which is made once with room for a whole
// piece and the longest line past it: no line is copied before its piece goes out. (A string per
// digest and an append per field took 8.5 M of the 105 M instructions of a run that kept 14,560
// mails; lines made apart and appended, 5.6 M. The record of 58,278 entries of a run that kept
// every mail of 20 MB: lines appended, 31.5 M instructions and 1.48 ms; so 28.8 M and 1.25 ms,
// a third of the instructions in std::to_chars; the whole run's time moved by less than 61 runs
// can tell.)
void TakenRecord::writeText(const RecordClock& clock, const std::function<bool(std::string_view)>& out) const {
    constexpr std::size_t kLongestNumber = 20;  // a long long with its sign
    constexpr std::size_t kLongestLine = 32 + 1 + kLongestNumber + 1 + kLongestNumber + 1 + 8 + 1 + 8 + 1;
    constexpr std::size_t kPiece = 64 * 1024;
    const auto piece = std::make_unique_for_overwrite<char[]>(kPiece + kLongestLine);
    char* const first = piece.get();
    char* at = first;
    std::memcpy(at, kHeading.data(), kHeading.size());
    at += kHeading.size();
    long long count = 0;
    // The line's blank, its check and its line end after the text made so far.
    auto checked = [](char* line, char* end) {
        const std::uint32_t check = checkOf({line, static_cast<std::size_t>(end - line)});
        *end++ = ' ';
        end = putHex8(end, check);
        *end++ = '\n';
        return end;
    };
    for (const TakenMail& mail : entries_) {
        if (expired(mail, clock)) continue;
        char* end = putHex(putHex(at, mail.id.high), mail.id.low);
        *end++ = ' ';
        end = std::to_chars(end, end + kLongestNumber, mail.takenAt).ptr;
        *end++ = ' ';
        end = std::to_chars(end, end + kLongestNumber, mail.seenDay).ptr;
        *end++ = ' ';
        at = checked(at, putHex8(end, mail.host));
        ++count;
        if (static_cast<std::size_t>(at - first) >= kPiece) {
            if (!out({first, static_cast<std::size_t>(at - first)})) return;
            at = first;
        }
    }
    std::memcpy(at, "end ", 4);
    at = checked(at, std::to_chars(at + 4, at + 4 + kLongestNumber, count).ptr);
    out({first, static_cast<std::size_t>(at - first)});
}

std::string TakenRecord::text(const RecordClock& clock) const {
    std::string text;
    writeText(clock, [&text](std::string_view piece) {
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

// The record's text for clock written to fd as it is made, a piece at a time, so that it is
// never held whole beside its entries; digest takes every byte written. Each mebibyte written is
// sent on its way to storage at once, so that the sync after it waits for little more than the
// last. (A record of 58,278 entries, 4 MB: its sync took 2.4 ms, so 0.8.)
bool writePieces(int fd, const TakenRecord& record, const RecordClock& clock, Digest& digest) {
    constexpr long long kWriteBackStep = 1 << 20;
    bool wrote = true;
    long long written = 0, writtenBack = 0;
    record.writeText(clock, [&](std::string_view piece) {
        digest.update(piece.data(), piece.size());
        if (!(wrote = sys::writeAll(fd, piece.data(), piece.size()))) return false;
        written += static_cast<long long>(piece.size());
        if (written - writtenBack >= kWriteBackStep) {
            sys::startWriteBack(fd, writtenBack, written - writtenBack);
            writtenBack = written;
        }
        return true;
    });
    return wrote;
}

}  // namespace

bool writeRecordFile(const std::string& path, std::string_view bytes, const sys::FileInfo* commandFile) {
    return writeNewFile(path, commandFile, [bytes](int fd) { return sys::writeAll(fd, bytes.data(), bytes.size()); });
}

bool writeRecordFile(const std::string& path, const TakenRecord& record, const RecordClock& clock, Digest128& digest,
                     const sys::FileInfo* commandFile) {
    Digest written;
    const bool ok = writeNewFile(path, commandFile, [&](int fd) { return writePieces(fd, record, clock, written); });
    digest = written.value();
    return ok;
}

bool writeFreshRecordFile(const std::string& stem, std::string& name, std::string& path, const TakenRecord& record,
                          const RecordClock& clock, Digest128& digest, const sys::FileInfo* commandFile) {
    static constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Names that differ from run to run and from process to process; one taken is passed over.
    std::uint64_t seed = digestOf(stem + std::to_string(clock.now) + std::to_string(sys::processId())).low;
    for (int attempt = 0; attempt < 16; ++attempt, seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) {
        name.clear();
        for (std::uint64_t bits = seed; name.size() < 8; bits /= 36) name += kLetters[bits % 36];
        path = stem + "." + name;
        std::string reason;
        const int fd = sys::createOwnFile(path.c_str(), commandFile != nullptr ? *commandFile : usersOwn(), reason);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        Digest written;
        const bool wrote = writePieces(fd, record, clock, written);
        digest = written.value();
        return closeKeepingError(fd, wrote && sys::calls().sync(fd) == 0);
    }
    errno = EEXIST;
    return false;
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
