#include "network/share_listing.h"

#include <gtest/gtest.h>

namespace {

using vellora::network::IsShareListed;
using vellora::network::ShareEntry;

struct ListingCase {
    const char16_t* share;
    bool listedPlain;   // hidden shares not shown
    bool listedHidden;  // hidden shares shown
};

class ListingRule : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingRule, FollowsTheTable) {
    const ListingCase& c = GetParam();
    EXPECT_EQ(IsShareListed(c.share, false), c.listedPlain);
    EXPECT_EQ(IsShareListed(c.share, true), c.listedHidden);
}

INSTANTIATE_TEST_SUITE_P(
    Shares, ListingRule,
    ::testing::Values(ListingCase{u"Users", true, true}, ListingCase{u"NETLOGON", true, true},
                      ListingCase{u"C$", false, false}, ListingCase{u"ADMIN$", false, false},
                      ListingCase{u"IPC$", false, false}, ListingCase{u"print$", false, false},
                      ListingCase{u"PRINT$", false, true}, ListingCase{u"Admin$", false, true},
                      ListingCase{u"Backup$", false, true}, ListingCase{u"$Temp", false, true},
                      ListingCase{u"X$Y", false, false}, ListingCase{u"a$b$", false, false},
                      ListingCase{u"Data$Old", false, true}, ListingCase{u"$", false, true},
                      ListingCase{u"", true, true}, ListingCase{u"Общие", true, true}));

TEST(ShareEntry, KeepsTheServerLineAsItStands) {
    EXPECT_EQ(ShareEntry(u"dc1", u"tree"), u"\\\\dc1\\tree");
    EXPECT_EQ(ShareEntry(u"", u"tree"), u"\\\\\\tree");
    EXPECT_EQ(ShareEntry(u"\\\\dc1", u"tree"), u"\\\\\\\\dc1\\tree");
    EXPECT_EQ(ShareEntry(u"dc1 ", u"Backup$"), u"\\\\dc1 \\Backup$");
}

}  // namespace
