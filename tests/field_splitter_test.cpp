/*
 * Checks how the splitter cuts text into fields under its options, with the delimiters given at
 * each call. Two helpers drain a splitter until it returns null: one on text given to the
 * constructor, the other on text cut in place after earlier use, and the table of cases must give
 * the same fields both ways. The remaining tests step through a splitter by hand, because the
 * remainder, the quoted flag and a changing delimiter depend on which calls came before.
 */
#include "config/field_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Null ends the loop and an empty string does not, so empty fields are collected too.
std::vector<std::string> split(const std::string& text, unsigned options, const char* delimiters) {
    tr::FieldSplitter splitter(text.c_str(), options);
    std::vector<std::string> fields;
    for (const char* f = splitter.nextField(delimiters); f != nullptr; f = splitter.nextField(delimiters))
        fields.emplace_back(f);
    return fields;
}

// The same fields, cut in the caller's own text by a splitter that held a longer text before.
std::vector<std::string> splitInPlace(std::string text, unsigned options, const char* delimiters) {
    // One field is taken from the long text first, so the splitter is in mid-text when it is given
    // the new one; anything kept from the old text would show in the fields.
    tr::FieldSplitter splitter("a longer text than any of the cases holds, to be left behind", options);
    splitter.nextField(delimiters);
    // The text was passed by value, so it can be written to without changing the table, and it
    // lives until the last field has been copied out.
    splitter.splitInPlace(text.data());
    std::vector<std::string> fields;
    for (const char* f = splitter.nextField(delimiters); f != nullptr; f = splitter.nextField(delimiters))
        fields.emplace_back(f);
    return fields;
}

TEST(FieldSplitter, OptionsShapeTheFields) {
    using V = std::vector<std::string>;
    // Strings with bytes above 0x7F are Shift-JIS. In the pair 83 5C the second byte has the value
    // of a backslash, and in 83 3D that of "=", so a splitter that went byte by byte would take
    // them for an escape or a delimiter.
    struct {
        std::string text;
        unsigned options;
        const char* delimiters;
        V fields;
        const char* note;
    } cases[] = {
        {"a==b", 0, "=", {"a", "", "b"}, "an empty field between two delimiters"},
        {"a=", 0, "=", {"a", ""}, "an empty tail"},
        {"a=", tr::NoEmptyTail, "=", {"a"}, "no empty tail"},
        {"", 0, "=", {""}, "the empty text is one empty field"},
        {"", tr::NoEmptyTail, "=", {}, ""},
        {"  a \t b  ", tr::SkipDelimiterRuns, " ", {"a", "b"}, "runs and tabs after a space set"},
        {"a\tb", tr::SkipDelimiterRuns, ",", {"a\tb"}, "a tab only counts with a space set"},
        {"a,,b,", tr::SkipDelimiterRuns, ",", {"a", "b"}, "trailing runs finish the splitter"},
        {"x=\"a\\nb\\tc\"", tr::Quotes | tr::ControlEscapes, "=", {"x", "a\nb\tc"}, "control escapes"},
        {"\"a\\nb\"", tr::Quotes, "=", {"anb"}, "without them a backslash just takes the next byte"},
        {"\"a\\\\b\\\"", tr::Quotes, "=", {"a\\b\""}, "no closing quote runs to the end"},
        {"\"ab\\", tr::Quotes, "=", {"ab\\"}, "a backslash at the very end stays"},
        {" \"q r\" junk=z", tr::Quotes, "=", {"q r", "z"}, "text after the closing quote is dropped"},
        {"a \"b\"", tr::Quotes, "=", {"a \"b\""}, "a quote after other text is ordinary"},
        {"\"\x83\x5C\"=v", tr::Quotes, "=", {"\x83\x5C", "v"}, "a trail byte 0x5C is no escape"},
        {"\x83=x", 0, "=", {"\x83=x"}, "a trail byte that equals the delimiter does not split"},
        {" a b =\" c \"", tr::Quotes | tr::RemoveBlanks, "=", {"ab", " c "}, "blanks go only unquoted"},
        {"a;b,c", 0, ";,", {"a", "b", "c"}, "a set of delimiters"},
        {"a\x83\x40" "b\x83", 0, "\x83", {"a\x83\x40" "b", ""}, "a lead byte delimits only where it stands alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // Both ways are checked against the same row, so a new case covers the copying and the
        // in-place path at once.
        EXPECT_EQ(split(c.text, c.options, c.delimiters), c.fields);
        EXPECT_EQ(splitInPlace(c.text, c.options, c.delimiters), c.fields);
    }
}

TEST(FieldSplitter, RestResetAndTheQuotedFlag) {
    // The first "=" ends k. The quoted v ends at its closing quote, and the blank after it is
    // dropped up to the second "=", which leaves " w".
    tr::FieldSplitter splitter("k=\"v\" = w", tr::Quotes);
    EXPECT_STREQ(splitter.nextField('='), "k");
    EXPECT_TRUE(splitter.lastFieldUnquoted());
    EXPECT_STREQ(splitter.nextField('='), "v");
    EXPECT_FALSE(splitter.lastFieldUnquoted());
    // The remainder is handed over as it stands, with its leading blank, and this uses the text
    // up: a further call for the rest or for a field gives null.
    EXPECT_STREQ(splitter.rest(), " w");
    EXPECT_EQ(splitter.rest(), nullptr);
    EXPECT_EQ(splitter.nextField('='), nullptr);
    splitter.reset("x=y");
    EXPECT_STREQ(splitter.nextField('='), "x");
    splitter.reset("longer=than=the=last");  // a copy that outgrows the room of the last one
    EXPECT_STREQ(splitter.nextField('='), "longer");
    EXPECT_STREQ(splitter.rest(), "than=the=last");
    tr::FieldSplitter atEnd("a=", tr::NoEmptyTail);
    atEnd.nextField('=');
    // The field "a" took the delimiter with it, and under NoEmptyTail the nothing that follows
    // counts as no remainder, so the result is null and not an empty string.
    EXPECT_EQ(atEnd.rest(), nullptr);
}

// One splitter cuts each field at the delimiter of its own call, whatever the last call's was.
TEST(FieldSplitter, EachCallCutsAtItsOwnDelimiter) {
    tr::FieldSplitter splitter("a=b;c=d;e", tr::RemoveBlanks);
    EXPECT_STREQ(splitter.nextField('='), "a");
    EXPECT_STREQ(splitter.nextField(';'), "b");
    // What is left here is "c=d;e". Only the semicolon cuts in this call, so the "=" stays inside
    // the field.
    EXPECT_STREQ(splitter.nextField(';'), "c=d");
    // The delimiter may be a single character or a string of them, and the two forms can be mixed
    // on one splitter.
    EXPECT_STREQ(splitter.nextField("="), "e");
    EXPECT_EQ(splitter.nextField('='), nullptr);
}

}  // namespace
