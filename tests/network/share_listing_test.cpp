/*
 * Checks the pure helpers behind share listing: which share names are shown with hidden shares off
 * and on, how an entry is spelled from a server line and a share, how a line is trimmed to a
 * server name, and which names are refused, with the offending character named.
 */
#include "network/share_listing.h"

#include <gtest/gtest.h>

namespace {

using vellora::network::isShareListed;
using vellora::network::serverNameFault;
using vellora::network::serverNameOfLine;
using vellora::network::shareEntry;

struct ListingCase {
    const char16_t* share;
    bool listedPlain;   // hidden shares not shown
    bool listedHidden;  // hidden shares shown
};

class ListingRule : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingRule, FollowsTheTable) {
    const ListingCase& c = GetParam();
    EXPECT_EQ(isShareListed(c.share, false), c.listedPlain);
    EXPECT_EQ(isShareListed(c.share, true), c.listedHidden);
}

// The table shows that, with hidden shares off, only names without "$" are listed. With them on,
// C$, ADMIN$, IPC$ and print$ stay out in that exact case only, since PRINT$ and Admin$ pass. X$Y
// and a$b$ stay out, while Data$Old, $Temp and a lone $ pass. The empty name and Cyrillic names
// are always listed.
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
    // The server part is used as given: an empty server gives three backslashes, a backslashed one
    // gives four, and a trailing blank stays before the share's backslash.
    EXPECT_EQ(shareEntry(u"dc1", u"tree"), u"\\\\dc1\\tree");
    EXPECT_EQ(shareEntry(u"", u"tree"), u"\\\\\\tree");
    EXPECT_EQ(shareEntry(u"\\\\dc1", u"tree"), u"\\\\\\\\dc1\\tree");
    EXPECT_EQ(shareEntry(u"dc1 ", u"Backup$"), u"\\\\dc1 \\Backup$");
}

TEST(ServerLine, BlanksAroundALineAreNoPartOfTheName) {
    // Blanks and tabs are trimmed from both ends; a line of blanks gives the empty name, which
    // asks this computer.
    EXPECT_EQ(serverNameOfLine(u"  files1 \t"), u"files1");
    EXPECT_EQ(serverNameOfLine(u"\tdc1.vlab.test"), u"dc1.vlab.test");
    EXPECT_EQ(serverNameOfLine(u"   "), u"");
    EXPECT_EQ(serverNameOfLine(u""), u"");
}

// What an SMB client would read as more than a name is refused, with the character named.
TEST(ServerLine, OnlyNamesAreServerNames) {
    struct Case {
        std::u16string name;
        std::u16string fault;  // empty: a name
    };
    // Leading backslashes pass, but a backslash after the name is refused. A blank inside the name
    // is refused, even though the blanks around a line are trimmed before this check.
    for (const Case& c : std::initializer_list<Case>{
             {u"files1", u""},
             {u"dc1.vlab.test", u""},
             {u"127.0.0.2", u""},
             {u"\\\\files1", u""},  // the UNC spelling of a server
             {u"", u""},            // this computer
             {u"сервер-1", u""},
             {u"x@files1", u"Not a server name (it holds \"@\")"},
             {u"files1:4455", u"Not a server name (it holds \":\")"},
             {u"dom;u@h", u"Not a server name (it holds \";\")"},
             {u"files1?debug=10", u"Not a server name (it holds \"?\")"},
             {u"files1#x", u"Not a server name (it holds \"#\")"},
             {u"files%31", u"Not a server name (it holds \"%\")"},
             {u"files1/data", u"Not a server name (it holds \"/\")"},
             {u"files1\\data", u"Not a server name (it holds \"\\\")"},
             {u"\"files1\"", u"Not a server name (it holds \"\"\")"},
             {u"files 1", u"Not a server name (it holds a blank)"},
             {u"files1\x01", u"Not a server name (it holds a control character)"},
         }) {
        // The name is printed with each failure so the failing case can be told apart.
        EXPECT_EQ(serverNameFault(c.name), c.fault) << std::string(c.name.begin(), c.name.end());
    }
}

}  // namespace
