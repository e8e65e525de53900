// FieldSplitter: cuts fields out of its own copy of a text, one nextField call at a time, at the
// characters of a delimiter set, with optional quoted fields, escapes and blank removal. Returned
// fields point into the copy and live until reset or destruction; a caller that owns a text it
// no longer needs may have it cut where it lies instead (splitInPlace). Nothing here fails.
#pragma once

#include <cstddef>
#include <memory>

namespace tr {

enum SplitterOption : unsigned {
    SkipDelimiterRuns = 1,  // delimiters before and after a field are skipped; with a set that
                            // begins with a space, a tab is a delimiter too
    NoEmptyTail = 2,        // no empty field at the end of the text
    Quotes = 4,             // a field whose first non-blank character is '"' is quoted
    RemoveBlanks = 8,       // spaces and tabs go from unquoted fields
    ControlEscapes = 0x10,  // \n and \t in quoted fields give a newline and a tab
};

class FieldSplitter {
public:
    FieldSplitter(const char* text, unsigned options);

    char* nextField(const char* delimiters);
    char* nextField(char delimiter);
    // The text from the cursor on, unchanged; the splitter is finished afterwards.
    char* rest();
    // Starts over on a copy of text.
    void reset(const char* text);
    // Starts over on text itself, which the fields then point into and which the splitter
    // changes: no copy, for a caller that reads many lines and keeps none of them as they were.
    void splitInPlace(char* text);
    bool lastFieldUnquoted() const { return lastFieldUnquoted_; }

private:
    bool atDelimiter(const char* p, const char* delimiters) const;
    char* toDelimiter(char* p, const char* delimiters, bool& blank) const;
    char* quotedField(const char* delimiters);

    std::unique_ptr<char[]> text_;
    char* cursor_ = nullptr;
    bool finished_ = false;
    unsigned options_;
    bool lastFieldUnquoted_ = false;
};

}  // namespace tr
