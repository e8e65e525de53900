#include "text/wildcard.h"

#include <cstring>
#include <string>

#include "text/byte_search.h"
#include "text/sjis.h"

namespace tr {

namespace {

// Bytes taken by the character at p, which lies before end: a lead byte with no byte after it
// in the text (its end or a NUL) is a character of its own.
std::size_t widthIn(const char* p, const char* end) {
    return isLeadByte(static_cast<unsigned char>(*p)) && end - p > 1 && p[1] != '\0' ? 2 : 1;
}

// The first character in [t, end) before the text's end (a NUL) whose first byte is c, or null.
// A byte c that is the second byte of a character is passed over: the search goes on from the
// character after it.
const char* findCharStart(const char* t, const char* end, char c) {
    for (;;) {
        const auto* hit = static_cast<const char*>(std::memchr(t, c, static_cast<std::size_t>(end - t)));
        if (hit == nullptr) return nullptr;
        while (t < hit && *t != '\0') t += widthIn(t, end);
        if (t == hit) return hit;
        if (t < hit) return nullptr;  // the text ends at a NUL before it
    }
}

}  // namespace

// A pattern is read once as the matcher walks it: literal characters (an escaped one whatever it
// is) up to a star or a "?", then a star with the run of stars and "?" after it, whose literal is
// the next character taken as a literal and the characters after it.
WildcardPattern::WildcardPattern(std::string_view pattern) {
    const char* p = pattern.data();
    const char* const end = p + pattern.substr(0, pattern.find('\0')).size();
    // Appends the literal characters from p on; false when a backslash ends the pattern, which
    // then matches no text: the backslash escapes nothing and no text character equals nothing.
    auto takeLiteral = [&] {
        while (p < end && *p != '*' && *p != '?') {
            if (*p == '\\' && ++p == end) return false;
            const std::size_t width = widthIn(p, end);
            literals_.append(p, width);
            p += width;
        }
        return true;
    };
    auto literalFrom = [&](std::size_t at, Segment::Kind kind) {
        return Segment{kind, false, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(literals_.size() - at)};
    };
    never_ = !takeLiteral();
    prefixSize_ = static_cast<std::uint32_t>(literals_.size());
    while (p < end && !never_) {
        if (*p == '?') {
            segments_.push_back({Segment::Kind::AnyChar});
            ++p;
        } else {
            // The "?" a star absorbs need no text of their own, but a text that ends at the star
            // matches only when stars alone are left.
            bool question = false;
            for (; p < end && (*p == '*' || *p == '?'); ++p) question |= *p == '?';
            const bool onlyStarsLeft = !question && p == end;
            if (p < end && *p == '\\') ++p;  // a backslash that ends the pattern here escapes nothing
            const std::size_t at = literals_.size();
            if (p < end) {
                const std::size_t width = widthIn(p, end);
                literals_.append(p, width);
                p += width;
                never_ = !takeLiteral();
            }
            Segment star = literalFrom(at, Segment::Kind::Star);
            star.onlyStarsLeft = onlyStarsLeft;
            segments_.push_back(star);
            continue;
        }
        const std::size_t at = literals_.size();
        never_ = !takeLiteral();
        if (literals_.size() > at) segments_.push_back(literalFrom(at, Segment::Kind::Literal));
    }
}

bool WildcardPattern::matches(std::string_view text) const {
    if (never_) return false;
    const char* t = text.data();
    const char* const end = t + text.size();
    auto atEnd = [&] { return t == end || *t == '\0'; };
    // Equal bytes are equal characters: the literal's characters are whole and hold no NUL.
    auto take = [&](std::string_view literal) {
        if (static_cast<std::size_t>(end - t) < literal.size() || !sameBytes(t, literal.data(), literal.size()))
            return false;
        t += literal.size();
        return true;
    };
    if (!take(prefix())) return false;
    for (const Segment& segment : segments_) {
        if (segment.kind == Segment::Kind::Literal) {
            if (!take(literal(segment))) return false;
            continue;
        }
        if (atEnd()) return segment.kind == Segment::Kind::Star && segment.onlyStarsLeft;
        if (segment.kind == Segment::Kind::AnyChar) {
            t += widthIn(t, end);
            continue;
        }
        if (segment.size == 0) return true;  // nothing to find: the star takes the rest of the text
        t = findCharStart(t, end, literals_[segment.at]);
        if (t == nullptr || !take(literal(segment))) return false;
    }
    return atEnd();
}

bool wildcardMatch(const char* text, const char* pattern) { return WildcardPattern(pattern).matches(text); }

// Steps through the pattern as the matcher does: a star, a "?", an escape with the character
// after it, or a literal character of one or two bytes. Only a star that follows a star goes;
// a star inside a double-byte character or right after an escape is a literal and stays.
std::string collapseStarRuns(const char* pattern) {
    std::string collapsed;
    bool afterStar = false;
    for (const char* p = pattern; *p != '\0';) {
        std::size_t width = 1;
        if (*p == '\\' && p[1] != '\0') width = 1 + charWidth(p + 1);
        else if (*p != '*' && *p != '?') width = charWidth(p);
        const bool star = *p == '*';
        if (!(star && afterStar)) collapsed.append(p, width);
        afterStar = star;
        p += width;
    }
    return collapsed;
}

std::string_view literalRun(const char* p) {
    const char* end = p;
    while (*end != '\0' && *end != '*' && *end != '?' && *end != '\\') end += charWidth(end);
    return {p, static_cast<std::size_t>(end - p)};
}

// Steps through the pattern as collapseStarRuns does; a wildcard or an escape ends a run.
std::string_view requiredText(const char* pattern) {
    std::string_view longest;
    const char* run = pattern;
    for (const char* p = pattern; *p != '\0';) {
        if (*p == '*' || *p == '?' || *p == '\\') {
            p += *p == '\\' && p[1] != '\0' ? 1 + charWidth(p + 1) : 1;
            run = p;
            continue;
        }
        p += charWidth(p);
        if (static_cast<std::size_t>(p - run) > longest.size()) longest = {run, static_cast<std::size_t>(p - run)};
    }
    return longest;
}

}  // namespace tr
