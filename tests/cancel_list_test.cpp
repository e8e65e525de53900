#include "driver/cancel_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
