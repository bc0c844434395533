// The system's character services: the cases of the Linux text service's tests, which hold for
// Windows alike.
#include <gtest/gtest.h>

#include "platform/text_service.h"

namespace vellora {
namespace {

using platform::systemTextService;

TEST(WindowsText, LowerCasingKeepsTheLength) {
    const auto& t = systemTextService();
    EXPECT_EQ(t.lower(u"ИВАНОВ Ivan"), u"иванов ivan");
    EXPECT_EQ(t.lower(u"ЁЖИК Ёлка"), u"ёжик ёлка");
    EXPECT_EQ(t.lower(u"\\\\SRV01\\Общие_Папки\\"), u"\\\\srv01\\общие_папки\\");
    EXPECT_EQ(t.lower(u""), u"");
    const std::u16string mixed = u"ÄÖÜ ÀÉ Σ ΑΒΓ İ 123";
    EXPECT_EQ(t.lower(mixed).size(), mixed.size());
    EXPECT_EQ(t.lowerUnit(u'Я'), u'я');
    EXPECT_EQ(t.lowerUnit(u'Q'), u'q');
    EXPECT_EQ(t.lowerUnit(u'5'), u'5');
    EXPECT_EQ(t.lowerUnit(char16_t(0xD800)), char16_t(0xD800));  // a lone surrogate stays
}

TEST(WindowsText, AlphanumericTest) {
    const auto& t = systemTextService();
    for (char16_t c : std::u16string(u"aZЯё5")) EXPECT_TRUE(t.isAlnum(c)) << int(c);
    for (char16_t c : std::u16string(u"_ -\\.")) EXPECT_FALSE(t.isAlnum(c)) << int(c);
    EXPECT_FALSE(t.isAlnum(char16_t(0xDC00)));
}

TEST(WindowsText, CodePage1251) {
    const auto& t = systemTextService();
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != 0x98) all.push_back(static_cast<char>(b));  // 0x98 is undefined in 1251
    const std::u16string text = t.fromAnsi(all);
    ASSERT_EQ(text.size(), all.size());
    EXPECT_EQ(t.toAnsi(text), all);
    EXPECT_EQ(t.fromAnsi("\xC0\xDF\xE0\xFF\xA8\xB8\xB9"), u"АЯаяЁё№");
    EXPECT_EQ(t.toAnsi(u"Иван"), "\xC8\xE2\xE0\xED");
    // No look-alikes: a character the code page lacks is a question mark.
    EXPECT_EQ(t.toAnsi(u"a漢b"), "a?b");
    EXPECT_EQ(t.toAnsi(u"é"), "?");
    EXPECT_EQ(t.fromAnsi(""), u"");
}

TEST(WindowsText, RussianOrderIgnoringCase) {
    const auto& t = systemTextService();
    EXPECT_EQ(t.compareIgnoringCase(u"иванов", u"ИВАНОВ"), 0);
    EXPECT_LT(t.compareIgnoringCase(u"Zebra", u"арбуз"), 0);  // Latin before Cyrillic
    EXPECT_LT(t.compareIgnoringCase(u"арбуз", u"Борис"), 0);
}

}  // namespace
}  // namespace vellora
