/*
 * Checks WildcardMatch against a table of name, mask and expected result, and listingMaskMatch
 * against the find functions' mask rules. Both build the system case tables first, because the
 * case-insensitive cases such as "*.TXT" and the Cyrillic name depend on them.
 */
#include "walker/wildcard.h"

#include <gtest/gtest.h>

#include "walker_test_support.h"

namespace vellora::walker {
namespace {

struct WildcardCase {
    const char16_t* name;
    const char16_t* mask;
    bool expected;
};

class WildcardMatchTest : public ::testing::TestWithParam<WildcardCase> {
  protected:
    // Runs once before any parameter of the suite; the call_once inside makes later calls
    // harmless.
    static void SetUpTestSuite() { testing::useSystemCaseTables(); }
};

TEST_P(WildcardMatchTest, MatchesAsTheAlgorithmReads) {
    const auto& c = GetParam();
    EXPECT_EQ(WildcardMatch(c.name, c.mask), c.expected)
        << testing::u8(c.name) << " against " << testing::u8(c.mask);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WildcardMatchTest,
    ::testing::Values(
        WildcardCase{u"ab", u"a?", true}, WildcardCase{u"a", u"a?", true},
        WildcardCase{u"abc", u"ab", false}, WildcardCase{u"", u"", true},
        WildcardCase{u"anything.at.all", u"*", true}, WildcardCase{u"", u"*", true},
        WildcardCase{u"x.txt", u"*.TXT", true}, WildcardCase{u"ac", u"a*?c", true},
        WildcardCase{u"abc", u"a*d", false}, WildcardCase{u".txt", u"*?.txt", true},
        WildcardCase{u"abc", u"abc??", true}, WildcardCase{u"ab", u"abc", false},
        WildcardCase{u"abc", u"", false}, WildcardCase{u"", u"a", false},
        // the backslash is an ordinary character
        WildcardCase{u"\\\\srv\\Temp\\x.", u"*\\temp\\*", true},
        WildcardCase{u"a\\b", u"a?b", true},
        // Cyrillic folds through the system's lower-casing
        WildcardCase{u"ОТЧЁТ.doc", u"отчёт.*", true},
        // the first literal after "*" that leads to a match wins, later ones are tried
        WildcardCase{u"abcbd", u"*b?d", false}, WildcardCase{u"abcbd", u"*bd", true},
        WildcardCase{u"x.tar.gz", u"*.gz", true}, WildcardCase{u"x.tar.gz", u"*.tar", false}));

TEST(ListingMaskMatch, FollowsTheFindFunctions) {
    // A plain TEST has no suite setup, so the case tables are built here.
    testing::useSystemCaseTables();
    // Unlike the plain wildcard rules, "*.*" matches a name without a dot, and "*." matches only
    // names without one.
    EXPECT_TRUE(listingMaskMatch(u"noext", u"*.*"));
    EXPECT_TRUE(listingMaskMatch(u"a.b", u"*"));
    EXPECT_TRUE(listingMaskMatch(u"noext", u"*."));
    EXPECT_FALSE(listingMaskMatch(u"with.ext", u"*."));
    EXPECT_TRUE(listingMaskMatch(u"name", u"name.*"));
    EXPECT_FALSE(listingMaskMatch(u"name", u"*.txt"));
    EXPECT_TRUE(listingMaskMatch(u"Report.TXT", u"*.txt"));
}

}  // namespace
}  // namespace vellora::walker
