#include "text/wildcard.h"

#include <cstring>
#include <string>

#include "text/byte_search.h"
#include "text/sjis.h"

namespace tr {

namespace {

using Segment = WildcardPattern::Segment;
using Kind = Segment::Kind;

// Bytes taken by the character at p, which lies before end: a lead byte with no byte after it
// (the end, or a NUL) is a character of its own.
std::size_t widthIn(const char* p, const char* end) {
    return isLeadByte(static_cast<unsigned char>(*p)) && end - p > 1 && p[1] != '\0' ? 2 : 1;
}

bool atEnd(const char* t, const char* end) { return t == end || *t == '\0'; }

// Reads the segment of the pattern [p, end) that begins at p, whose literals are placed from
// base; p moves past it.
Segment nextSegment(const char* base, const char*& p, const char* end) {
    auto literalFrom = [&](const char* literal) {
        p += widthIn(p, end);  // the first character, escaped or not
        while (p < end && *p != '*' && *p != '?' && *p != '\\') p += widthIn(p, end);
        return Segment{Kind::Literal, false, static_cast<std::size_t>(literal - base),
                       static_cast<std::size_t>(p - literal)};
    };
    if (*p == '?') {
        ++p;
        return {Kind::AnyChar};
    }
    if (*p == '*') {
        // The "?" a star absorbs need no text of their own, but a text that ends at the star
        // matches only when stars alone are left.
        bool question = false;
        for (; p < end && (*p == '*' || *p == '?'); ++p) question |= *p == '?';
        const bool onlyStarsLeft = !question && p == end;
        if (p < end && *p == '\\') ++p;  // a backslash that ends the pattern here escapes nothing
        Segment star = p < end ? literalFrom(p) : Segment{Kind::Literal, false, static_cast<std::size_t>(p - base)};
        star.kind = Kind::Star;
        star.onlyStarsLeft = onlyStarsLeft;
        return star;
    }
    if (*p == '\\' && ++p == end) return {Kind::Never};  // it escapes nothing, and no character is nothing
    return literalFrom(p);
}

// The first character in [t, end) before the text's end (a NUL) whose first byte is c, or null.
// A byte c that is the second byte of a character is passed over.
const char* findCharStart(const char* t, const char* end, char c) {
    while (!atEnd(t, end) && *t != c) t += widthIn(t, end);
    return atEnd(t, end) ? nullptr : t;
}

// Equal bytes are equal characters here: a literal's characters are whole and hold no NUL.
bool take(const char*& t, const char* end, const char* literal, std::size_t size) {
    if (static_cast<std::size_t>(end - t) < size || !sameBytes(t, literal, size)) return false;
    t += size;
    return true;
}

enum class Outcome { Go, Match, NoMatch };

// Matches one segment at t, which moves past what it takes; last tells that no segment follows.
Outcome step(const char* base, const Segment& segment, const char*& t, const char* end, bool last) {
    const char* const literal = base + segment.at;
    switch (segment.kind) {
    case Kind::Literal:
        return take(t, end, literal, segment.size) ? Outcome::Go : Outcome::NoMatch;
    case Kind::Never:
        return Outcome::NoMatch;
    case Kind::AnyChar:
        if (atEnd(t, end)) return Outcome::NoMatch;
        t += widthIn(t, end);
        return Outcome::Go;
    case Kind::Star:
        break;
    }
    if (atEnd(t, end)) return segment.onlyStarsLeft ? Outcome::Match : Outcome::NoMatch;
    if (segment.size == 0) return Outcome::Match;  // nothing to find: the star takes the rest
    // A star and a literal that ends the pattern, as an end line's pattern mostly is: the literal
    // must end the text, and where it does and nothing before it can stop the star, that is the
    // match, told in one pass with no stepping.
    if (last) {
        const char* const at = end - segment.size;
        if (at < t || !sameBytes(at, literal, segment.size)) {
            // The literal does not end the text, so nothing matches, unless the text ends sooner.
            if (std::memchr(t, '\0', static_cast<std::size_t>(end - t)) == nullptr) return Outcome::NoMatch;
        } else if (singleBytesWithout(t, at, *literal)) {
            return Outcome::Match;
        }
    }
    t = findCharStart(t, end, *literal);
    return t != nullptr && take(t, end, literal, segment.size) ? Outcome::Go : Outcome::NoMatch;
}

}  // namespace

// The first segment, when it is a literal, is the prefix, compared before any segment is walked.
WildcardPattern::WildcardPattern(std::string_view pattern) : pattern_(pattern.substr(0, pattern.find('\0'))) {
    const char* const base = pattern_.data();
    const char* const end = base + pattern_.size();
    for (const char* p = base; p < end;) segments_.push_back(nextSegment(base, p, end));
    if (!segments_.empty() && segments_.front().kind == Kind::Literal) {
        prefixAt_ = segments_.front().at;
        prefixSize_ = segments_.front().size;
        segments_.erase(segments_.begin());
    }
    prefixThenStar_ = segments_.size() == 1 && segments_.front().kind == Kind::Star &&
                      segments_.front().onlyStarsLeft && segments_.front().size == 0;
}

bool WildcardPattern::matchesSegments(std::string_view text) const {
    const char* t = text.data();
    const char* const end = t + text.size();
    if (!take(t, end, pattern_.data() + prefixAt_, prefixSize_)) return false;
    const Segment* const last = segments_.data() + segments_.size();
    for (const Segment* segment = segments_.data(); segment != last; ++segment) {
        const Outcome outcome = step(pattern_.data(), *segment, t, end, segment + 1 == last);
        if (outcome != Outcome::Go) return outcome == Outcome::Match;
    }
    return atEnd(t, end);
}

bool wildcardMatch(const char* text, const char* pattern) {
    const char* t = text;
    const char* const end = text + std::strlen(text);
    const char* const patternEnd = pattern + std::strlen(pattern);
    for (const char* p = pattern; p < patternEnd;) {
        const Segment segment = nextSegment(pattern, p, patternEnd);
        const Outcome outcome = step(pattern, segment, t, end, p == patternEnd);
        if (outcome != Outcome::Go) return outcome == Outcome::Match;
    }
    return atEnd(t, end);
}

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
