#include "config/field_splitter.h"

#include <array>
#include <cstring>

#include "text/sjis.h"
#include "text/string_helpers.h"

namespace tr {

namespace {

bool holdsBlank(const char* from, const char* to) {
    for (const char* p = from; p != to; ++p)
        if (*p == ' ' || *p == '\t') return true;
    return false;
}

}  // namespace

// What a scan for a one-byte delimiter does at a byte: go on, stop at the delimiter or the
// terminator, step over a double-byte character, or note a blank.
enum class FieldSplitter::ByteKind : unsigned char { Plain, Delimiter, Terminator, Lead, Blank };

const std::array<FieldSplitter::ByteKind, 256> FieldSplitter::kByteKinds = [] {
    std::array<ByteKind, 256> kinds{};
    kinds['\0'] = ByteKind::Terminator;
    kinds[' '] = ByteKind::Blank;
    kinds['\t'] = ByteKind::Blank;
    for (unsigned c = 0; c < 256; ++c)
        if (isLeadByte(static_cast<unsigned char>(c))) kinds[c] = ByteKind::Lead;
    return kinds;
}();

FieldSplitter::FieldSplitter(const char* text, unsigned options) : options_(options) { reset(text); }

void FieldSplitter::reset(const char* text) {
    std::size_t length = byteLength(text);
    if (length + 1 > room_) {
        text_ = std::make_unique<char[]>(length + 1);
        room_ = length + 1;
    }
    std::memmove(text_.get(), text, length + 1);  // text may lie in the room being reused
    splitInPlace(text_.get());
}

void FieldSplitter::splitInPlace(char* text) {
    cursor_ = text;
    finished_ = false;
}

bool FieldSplitter::atDelimiter(const char* p, const char* delimiters) const {
    if (*p == '\0') return false;
    if (*p == '\t' && (options_ & SkipDelimiterRuns) && delimiters[0] == ' ') return true;
    return setHoldsChar(delimiters, p);
}

// The first delimiter at or after p, or the terminator; blank tells whether a space or tab may
// stand before it. A set of one single-byte character, with no tab rule, is the case of every
// configuration line: a byte equal to it is that character, so the scan looks up each byte in a
// table that marks the delimiter too, and it notes the blanks on the way.
char* FieldSplitter::toDelimiter(char* p, const char* delimiters, bool& blank) {
    const bool oneByte = delimiters[0] != '\0' && delimiters[1] == '\0' && !(options_ & SkipDelimiterRuns);
    if (!oneByte || isLeadByte(static_cast<unsigned char>(delimiters[0])))
        return toDelimiterInSet(p, delimiters, blank);
    const char delimiter = delimiters[0];
    if (delimiter != kindsDelimiter_) {  // a splitter mostly cuts at one delimiter all along
        byteKinds_ = kByteKinds;
        byteKinds_[static_cast<unsigned char>(delimiter)] = ByteKind::Delimiter;
        kindsDelimiter_ = delimiter;
    }
    blank = false;
    for (;; ++p) {
        const ByteKind kind = byteKinds_[static_cast<unsigned char>(*p)];
        if (kind == ByteKind::Plain) continue;
        if (kind == ByteKind::Delimiter || kind == ByteKind::Terminator) return p;
        if (kind == ByteKind::Blank) blank = true;
        else if (p[1] != '\0') ++p;  // a double-byte character: its second byte is never a delimiter
    }
}

// toDelimiter for any set and the tab rule: each character is asked of the set.
char* FieldSplitter::toDelimiterInSet(char* p, const char* delimiters, bool& blank) const {
    const char* field = p;
    while (*p != '\0' && !atDelimiter(p, delimiters)) p += charWidth(p);
    blank = holdsBlank(field, p);
    return p;
}

// Cuts the quoted field at the cursor, which stands on its opening quote. Escapes are taken out
// by copying the field over itself; the bytes left behind lie before the cursor and are never
// read again.
char* FieldSplitter::quotedField(const char* delimiters) {
    char* field = cursor_ + 1;
    char* in = field;
    char* out = field;
    while (*in != '\0' && *in != '"') {
        if (*in == '\\' && in[1] != '\0') {
            ++in;
            if (options_ & ControlEscapes) {
                if (*in == 'n') *in = '\n';
                else if (*in == 't') *in = '\t';
            }
        }
        std::size_t width = charWidth(in);
        std::memmove(out, in, width);
        out += width;
        in += width;
    }
    const bool closed = *in == '"';
    *out = '\0';
    cursor_ = closed ? in + 1 : in;
    if (closed) {
        // Whatever stands between the closing quote and the next delimiter is dropped.
        while (*cursor_ != '\0' && !atDelimiter(cursor_, delimiters)) cursor_ += charWidth(cursor_);
    }
    return field;
}

char* FieldSplitter::nextField(const char* delimiters) {
    lastFieldUnquoted_ = false;
    if (finished_ || ((options_ & NoEmptyTail) && *cursor_ == '\0')) return nullptr;
    if (options_ & SkipDelimiterRuns)
        while (atDelimiter(cursor_, delimiters)) cursor_ += charWidth(cursor_);

    char* field = cursor_;
    if (options_ & Quotes) {
        char* first = cursor_;
        while (*first == ' ' || *first == '\t') ++first;
        if (*first == '"') cursor_ = first;
    }
    const bool quoted = (options_ & Quotes) && *cursor_ == '"';
    bool blank = false;
    if (quoted) {
        field = quotedField(delimiters);
    } else {
        lastFieldUnquoted_ = true;
        cursor_ = toDelimiter(cursor_, delimiters, blank);
    }

    if (*cursor_ == '\0') {
        finished_ = true;
    } else {
        const std::size_t width = charWidth(cursor_);
        cursor_[0] = '\0';
        if (width == 2) cursor_[1] = '\0';  // a double-byte delimiter
        cursor_ += width;
        if (options_ & SkipDelimiterRuns) {
            while (atDelimiter(cursor_, delimiters)) cursor_ += charWidth(cursor_);
            if (*cursor_ == '\0') finished_ = true;
        }
    }
    // A field without a blank byte has nothing to remove.
    if (!quoted && (options_ & RemoveBlanks) && blank) removeBlanks(field);
    return field;
}

char* FieldSplitter::nextField(char delimiter) {
    const char set[2] = {delimiter, '\0'};
    return nextField(set);
}

char* FieldSplitter::rest() {
    if (finished_ || ((options_ & NoEmptyTail) && *cursor_ == '\0')) return nullptr;
    finished_ = true;
    return cursor_;
}

}  // namespace tr
