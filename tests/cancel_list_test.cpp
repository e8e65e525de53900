#include "mail/cancel_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "text/wildcard.h"
#include "test_support.h"

namespace {

struct Case {
    std::vector<const char*> cids;  // in store order
    const char* senderId;
    const char* cancelledBy;  // null when the sender is kept
    const char* why;
};

const Case kCases[] = {
    {{"TR0001"}, "TR0001", "TR0001", "a plain value is the ID itself"},
    {{"TR0001"}, "TR0002", nullptr, ""},
    {{"TR0001"}, "TR00012", nullptr, "a plain value is no beginning"},
    {{"TR0001", "TR*"}, "TR00012", "TR*", "a plain value that is the ID's beginning is passed over"},
    {{"TR00*", "TR*"}, "TR0001", "TR00*", "the first match, though a later value has a shorter literal beginning"},
    {{"TR*", "TR00*"}, "TR0001", "TR*", "the first match, though a later value has a longer literal beginning"},
    {{"TR*1", "TR*"}, "TR0001", "TR*1", "the first match among values of one literal beginning"},
    {{"TR*2", "TR*"}, "TR0001", "TR*", "a value that does not match is passed over"},
    {{"*", "TR0001"}, "TR0001", "*", "a star before the plain value"},
    {{"TR0001", "*"}, "TR0001", "TR0001", "the plain value before a star"},
    {{"X*", "TR0001", "TR*"}, "TR0001", "TR0001", ""},
    {{"TR*"}, "AB/12345", "/", "an ID holding a slash is cancelled without a value"},
    {{}, "TR0001", nullptr, "no values at all"},
};

TEST(CancelList, GivesTheFirstMatchingValueInStoreOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.senderId) + " " + c.why);
        tr::ConfigStore store("", 0, '&');
        for (const char* cid : c.cids) store.addEntry("CID", cid);
        const char* got = tr::CancelList(store).cancelledBy(c.senderId);
        if (c.cancelledBy == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.cancelledBy);
    }
}

// The answer is the first matching value in list order, wherever the list files it.
TEST(CancelList, GivesTheFirstMatchInListOrder) {
    tr::ConfigStore store("", 0, '&');
    const char* values[] = {"TX000001", "*QX12*", "TW01*", "*12*", "**QX1234", "TW*", "*", "?Z*"};
    for (const char* v : values) store.addEntry("CID", v);
    store.addEntry("DELETE", "*");  // other keys are no CID values
    const tr::CancelList list(store);
    struct {
        const char* id;
        const char* by;
    } cases[] = {
        {"TX000001", "TX000001"},  // a plain ID is equality
        {"TX120002", "*12*"},      // the inner text may stand anywhere in the ID
        {"AQX1234", "*QX12*"},     // filed under its inner text, and earlier than the others
        {"QX1234", "*QX12*"},
        {"TW0199", "TW01*"},       // a prefix before a later star pattern
        {"TW1299", "*12*"},        // a star pattern before a later prefix
        {"TW99", "TW*"},
        {"ZZ", "*"},               // a value with no literal text is tried for every ID
        {"A/B", "/"},
        // IDs longer than the pieces hashed from their beginnings are hashed piece by piece.
        {"TW01ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "TW01*"},
        {"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZQX12Z", "*QX12*"},
        {"TW01ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ/", "/"},  // a slash past them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const char* by = list.cancelledBy(c.id);
        ASSERT_NE(by, nullptr);
        EXPECT_STREQ(by, c.by);
    }
}

// The values are the CID entries' whatever the list's order, and no other key's: not one that
// sorts as equal to CID, nor one that differs in letter case or by a letter.
TEST(CancelList, TakesTheValuesOfTheCidEntriesAlone) {
    tr::ConfigStore sorted("", 0, '&'), asGiven("", tr::KeepInsertionOrder, '&'), outOfOrder("", 0, '&');
    const std::pair<const char*, const char*> entries[] = {{"CIDX", "AB*"}, {"CID", "TX1"}, {"CID\x81", "AB*"},
                                                           {"cid", "AB*"},  {"CI", "AB*"},  {"CID", "TX2"},
                                                           {"C", "AB*"}};
    for (const auto& [key, value] : entries)
        for (tr::ConfigStore* store : {&sorted, &asGiven, &outOfOrder}) store->addEntry(key, value);
    outOfOrder.append(tr::ConfigEntry("CID", "TX*"));  // behind cid: the list is out of key order
    for (tr::ConfigStore* store : {&sorted, &asGiven, &outOfOrder}) {
        SCOPED_TRACE(store == &sorted ? "in key order" : store == &asGiven ? "as given" : "out of order");
        const tr::CancelList list(*store);
        EXPECT_STREQ(list.cancelledBy("TX2"), "TX2");
        EXPECT_EQ(list.cancelledBy("AB1"), nullptr);
        if (store == &outOfOrder)
            EXPECT_STREQ(list.cancelledBy("TX3"), "TX*");
        else
            EXPECT_EQ(list.cancelledBy("TX3"), nullptr);
    }
}

TEST(CancelList, KeepsAnIdNoValueMatches) {
    tr::ConfigStore store("", 0, '&');
    const char* values[] = {"TX000001", "*QX12*", "TW01*", "*\\*x", "*?Q9*"};
    for (const char* v : values) store.addEntry("CID", v);
    const tr::CancelList list(store);
    const char* kept[] = {"TX00000", "QX1", "TW02", "Q8", "9Q", ""};
    for (const char* id : kept) {
        SCOPED_TRACE(id);
        EXPECT_EQ(list.cancelledBy(id), nullptr);
    }
    EXPECT_STREQ(list.cancelledBy("a*x"), "*\\*x");  // an escape after the stars: tried for every ID
    EXPECT_STREQ(list.cancelledBy("Q9"), "*?Q9*");  // the absorbed "?" needs no character
}

// Many values under many texts, the values of one text far apart in the list and the texts'
// entries interleaved: every ID gets what a walk over the values in order gives.
TEST(CancelList, AgreesWithAWalkOverALongInterleavedList) {
    tr::ConfigStore store("", 0, '&');
    std::vector<std::string> values;
    for (int i = 0; i < 600; ++i) {
        const int group = i % 7;
        const std::string digits = std::to_string(i % 13);
        switch (i % 4) {
        case 0: values.push_back(tr::test::joined("T", std::to_string(group), "*", digits)); break;       // by prefix
        case 1: values.push_back(tr::test::joined("*Q", std::to_string(group), "*", digits, "*")); break;  // by inner text
        case 2: values.push_back(tr::test::joined("T", std::to_string(group), digits)); break;             // plain
        default: values.push_back(tr::test::joined("**Q", std::to_string(group), digits)); break;          // collapsed
        }
    }
    for (const std::string& v : values) store.addEntry("CID", v.c_str());
    const tr::CancelList list(store);
    for (int g = 0; g < 8; ++g) {
        for (int d = 0; d < 14; ++d) {
            for (const std::string& id : {tr::test::joined("T", std::to_string(g), std::to_string(d)),
                                          tr::test::joined("T", std::to_string(g), "x", std::to_string(d)),
                                          tr::test::joined("AQ", std::to_string(g), std::to_string(d)),
                                          tr::test::joined("Q", std::to_string(g), "-", std::to_string(d))}) {
                SCOPED_TRACE(id);
                const char* expected = nullptr;
                for (const std::string& v : values) {
                    if (tr::wildcardMatch(id.c_str(), v.c_str())) {
                        expected = v.c_str();
                        break;
                    }
                }
                const char* got = list.cancelledBy(id.c_str());
                if (expected == nullptr)
                    EXPECT_EQ(got, nullptr);
                else
                    EXPECT_STREQ(got, expected);
            }
        }
    }
}

}  // namespace
