#include "config/field_splitter.h"

#include <cstring>
#include <utility>

#include "text/sjis.h"
#include "text/string_helpers.h"

namespace tr {

FieldSplitter::FieldSplitter(const char* text, unsigned options) : options_(options) { reset(text); }

void FieldSplitter::reset(const char* text) {
    const std::size_t length = byteLength(text);
    auto copy = std::make_unique_for_overwrite<char[]>(length + 1);
    std::memcpy(copy.get(), text, length + 1);
    text_ = std::move(copy);  // only now, as text may lie in the last copy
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

// The first delimiter at or after p, or the terminator; blank tells whether a space or a tab
// stands before it, so that a field without one is not scanned again for blanks to remove. One
// single-byte delimiter, as every configuration line is cut at, is a byte compare; any other set
// is asked of each character (which, for every field, made a run with a cancel list of 100,000
// entries 18% slower, side by side).
char* FieldSplitter::toDelimiter(char* p, const char* delimiters, bool& blank) const {
    const char delimiter = delimiters[0];
    blank = false;
    if (delimiter != '\0' && delimiters[1] == '\0' && !isLeadByte(static_cast<unsigned char>(delimiter)) &&
        !(delimiter == ' ' && (options_ & SkipDelimiterRuns))) {
        for (;; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c > ' ' && c < 0x80 && c != static_cast<unsigned char>(delimiter)) continue;  // most bytes
            if (c == static_cast<unsigned char>(delimiter) || c == '\0') return p;
            if (c == ' ' || c == '\t')
                blank = true;
            else if (isLeadByte(c) && p[1] != '\0')
                ++p;  // a double-byte character: its second byte is never a delimiter
        }
    }
    for (; *p != '\0' && !atDelimiter(p, delimiters); p += charWidth(p)) blank = blank || *p == ' ' || *p == '\t';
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
    if (blank && (options_ & RemoveBlanks)) removeBlanks(field);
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
