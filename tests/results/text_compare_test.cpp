#include "results/text_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vellora::results::compareMatrixTexts;

struct OrderCase {
    const char16_t* a;
    const char16_t* b;
    int sign;  // of compareMatrixTexts(a, b)
};

class TextOrder : public ::testing::TestWithParam<OrderCase> {};

int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST_P(TextOrder, FollowsTheRule) {
    const OrderCase& c = GetParam();
    EXPECT_EQ(sign(compareMatrixTexts(c.a, c.b)), c.sign);
    EXPECT_EQ(sign(compareMatrixTexts(c.b, c.a)), -c.sign);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, TextOrder,
    ::testing::Values(
        // Latin letters regardless of case.
        OrderCase{u"VLAB\\bob", u"VLAB\\BOB", 0}, OrderCase{u"vlab\\Bob", u"VLAB\\bOB", 0},
        OrderCase{u"alpha", u"Beta", -1}, OrderCase{u"Zeta", u"alpha", 1},
        // Only a-z fold: the units between the two alphabets stay where their values put them.
        OrderCase{u"a", u"[", -1}, OrderCase{u"_", u"a", 1}, OrderCase{u"Z", u"_", -1},
        OrderCase{u"é", u"É", 1},
        // Cyrillic by value: capitals first, Ё before them all, ё after them all.
        OrderCase{u"Иванов", u"иванов", -1}, OrderCase{u"Я", u"а", -1}, OrderCase{u"Ё", u"А", -1},
        OrderCase{u"ё", u"я", 1}, OrderCase{u"ё", u"Ё", 1}, OrderCase{u"Петров", u"Петров", 0},
        // A prefix comes first; equal texts are equal.
        OrderCase{u"\\\\srv\\a\\", u"\\\\srv\\a\\b\\", -1}, OrderCase{u"", u"a", -1},
        OrderCase{u"", u"", 0}, OrderCase{u"ab", u"AB", 0}, OrderCase{u"abc", u"ABD", -1},
        // Blank, digit, Latin letter, backslash, Cyrillic letter.
        OrderCase{u" ", u"0", -1}, OrderCase{u"9", u"A", -1}, OrderCase{u"z", u"\\", -1},
        OrderCase{u"\\", u"Ё", -1}, OrderCase{u"\\", u"а", -1},
        // Every other unit by value, surrogates included.
        OrderCase{u"\xFFFF", u"\U0001F600", 1}));

}  // namespace
