/*
 * Exercises the system text service: lower-casing of whole UTF-16 texts and of single units, a
 * test for letters and digits, and conversion both ways between UTF-16 and the windows-1251 code
 * page. Each test takes the shared instance from systemTextService().
 */
#include "platform/text_service.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vellora::platform::systemTextService;

TEST(TextService, LowerCasesCyrillicAndLatinAlike) {
    const auto& t = systemTextService();
    EXPECT_EQ(t.lower(u"ИВАНОВ Ivan"), u"иванов ivan");
    EXPECT_EQ(t.lower(u"ЁЖИК Ёлка"), u"ёжик ёлка");
    EXPECT_EQ(t.lower(u"\\\\SRV01\\Общие_Папки\\"), u"\\\\srv01\\общие_папки\\");
    EXPECT_EQ(t.lower(u""), u"");
    // Lower-casing never changes the length: the walker compares texts unit by unit.
    const std::u16string mixed = u"ÄÖÜ ÀÉ Σ ΑΒΓ İ 123";
    // Greek, Latin-1 and Turkish capitals each lower to a single unit here.
    EXPECT_EQ(t.lower(mixed).size(), mixed.size());
    EXPECT_EQ(t.lower(u"İ"), u"i");
    // A surrogate pair is lowered as one character and stays two units.
    EXPECT_EQ(t.lower(u"\U00010400"), u"\U00010428");  // outside the basic plane too
}

TEST(TextService, LowerUnit) {
    const auto& t = systemTextService();
    EXPECT_EQ(t.lowerUnit(u'Я'), u'я');
    EXPECT_EQ(t.lowerUnit(u'Ё'), u'ё');
    EXPECT_EQ(t.lowerUnit(u'Q'), u'q');
    EXPECT_EQ(t.lowerUnit(u'я'), u'я');
    EXPECT_EQ(t.lowerUnit(u'5'), u'5');
    EXPECT_EQ(t.lowerUnit(u'\\'), u'\\');
    // A half pair is not a character, so it is returned as it is.
    EXPECT_EQ(t.lowerUnit(char16_t(0xD800)), char16_t(0xD800));  // a lone surrogate stays
}

TEST(TextService, AlphanumericTest) {
    const auto& t = systemTextService();
    struct Case {
        char16_t unit;
        bool alnum;
    };
    const Case cases[] = {{u'a', true},
                          {u'Z', true},
                          {u'Я', true},
                          {u'ё', true},
                          {u'5', true},
                          {u'_', false},
                          {u' ', false},
                          {u'-', false},
                          {u'\\', false},
                          {u'.', false},
                          {char16_t(0xDC00), false}};
    for (const Case& c : cases) EXPECT_EQ(t.isAlnum(c.unit), c.alnum) << int(c.unit);
}

TEST(TextService, Windows1251RoundTripOfEveryDefinedByte) {
    const auto& t = systemTextService();
    std::string all;
    for (int b = 0; b < 256; ++b) {
        if (b != 0x98) all.push_back(static_cast<char>(b));  // 0x98 is undefined in windows-1251
    }
    const std::u16string text = t.fromAnsi(all);
    // Every defined byte maps to exactly one UTF-16 unit, so both lengths are 255.
    ASSERT_EQ(text.size(), all.size());
    EXPECT_EQ(t.toAnsi(text), all);
    // A few landmarks of the code page.
    EXPECT_EQ(t.fromAnsi("\xC0\xDF\xE0\xFF\xA8\xB8\xB9"), u"АЯаяЁё№");
    EXPECT_EQ(t.fromAnsi("abc"), u"abc");
}

TEST(TextService, Windows1251Text) {
    const auto& t = systemTextService();
    const std::u16string text = u"Пользователи домена \"Бухгалтерия\" — №5";
    const std::string bytes = t.toAnsi(text);
    // The em dash and № are in the code page, so each takes one byte and the text comes back
    // intact.
    EXPECT_EQ(bytes.size(), text.size());
    EXPECT_EQ(t.fromAnsi(bytes), text);
    EXPECT_EQ(t.toAnsi(u"Иван"), "\xC8\xE2\xE0\xED");
}

TEST(TextService, UnmappableCharactersBecomeQuestionMarks) {
    const auto& t = systemTextService();
    EXPECT_EQ(t.toAnsi(u"a漢b"), "a?b");
    // Characters the code page lacks, Latin ones included, become a single '?'.
    EXPECT_EQ(t.toAnsi(u"Ä"), "?");
    // A character outside the basic plane is two units and becomes two marks, one per unit.
    EXPECT_EQ(t.toAnsi(u"x\U0001F600y"), "x??y");
}

}  // namespace
