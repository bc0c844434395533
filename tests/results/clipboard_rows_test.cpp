/*
 * Checks the clipboard text made from result rows and the rows read back from such text. Fields
 * are joined by tabs and each row ends in CR LF, with a row written with only the fields it has.
 * Rows are chosen by half-open ranges. appendClipboardRows appends the rows it reads and returns
 * their count.
 */
#include "results/clipboard_rows.h"

#include <gtest/gtest.h>

#include "results_test_support.h"

namespace {

using namespace vellora::results;
using test::contents;
using test::makeRows;
using test::Texts;

TEST(ClipboardRows, WritesTabsAndCrLfAndShortRowsAsTheyAre) {
    const MatrixRows m =
        makeRows({{u"\\\\srv\\Общие\\", u"VLAB\\Бухгалтерия", u"Разрешено", u"Чтение", u"Да"},
                  {u"\\\\srv\\b\\", u"ошибка доступа к папке"},
                  {u"\\\\srv\\c\\", u"", u"Другое"},
                  {}});
    // The range {0, 4} is half-open: rows 0 to 3, the last one empty, which still gives a bare CR
    // LF.
    const RowRange all[] = {{0, 4}};
    EXPECT_EQ(clipboardText(m, all),
              u"\\\\srv\\Общие\\\tVLAB\\Бухгалтерия\tРазрешено\tЧтение\tДа\r\n"
              u"\\\\srv\\b\\\tошибка доступа к папке\r\n"
              u"\\\\srv\\c\\\t\tДругое\r\n"
              u"\r\n");
    const RowRange some[] = {{1, 2}, {3, 4}};
    // {1, 2} and {3, 4} pick rows 1 and 3 only. An empty range list gives empty text.
    EXPECT_EQ(clipboardText(m, some), u"\\\\srv\\b\\\tошибка доступа к папке\r\n\r\n");
    EXPECT_EQ(clipboardText(m, {}), u"");
    EXPECT_EQ(clipboardTextLength(m, all), clipboardText(m, all).size());
}

TEST(ClipboardRows, RoundTrip) {
    const std::vector<Texts> rows = {
        {u"\\\\srv\\Общие\\Отдел кадров\\", u"VLAB\\Иванов Пётр", u"Разрешено",
         u"Чтение и выполнение", u"Нет"},
        {u"/srv/data/", u"ошибка доступа к папке"},
        {u"\\\\srv\\c\\", u"S-1-5-21-7", u"Другое"},
        {u"\\\\srv\\d\\", u"\xD800 half a pair", u"Разрешено", u"", u"Да"},
    };
    const MatrixRows m = makeRows(rows);
    const RowRange all[] = {{0, m.size()}};
    MatrixRows pasted = makeRows({{u"kept\\"}});
    // The existing row is kept, and the returned count covers only the appended rows.
    EXPECT_EQ(appendClipboardRows(pasted, clipboardText(m, all)), rows.size());
    std::vector<Texts> expected = {{u"kept\\"}};
    expected.insert(expected.end(), rows.begin(), rows.end());
    EXPECT_EQ(contents(pasted), expected);
}

struct ParseCase {
    const char* name;
    const char16_t* text;
    std::vector<Texts> rows;
};

class Paste : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Paste, ReadsLines) {
    MatrixRows m;
    EXPECT_EQ(appendClipboardRows(m, GetParam().text), GetParam().rows.size());
    EXPECT_EQ(contents(m), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Paste,
    ::testing::Values(
        ParseCase{"Empty", u"", {}},
        ParseCase{"BareLf", u"a\\\tb\nc\\\td\n", {{u"a\\", u"b"}, {u"c\\", u"d"}}},
        ParseCase{"MixedEnds", u"a\r\nb\nc", {{u"a"}, {u"b"}, {u"c"}}},
        ParseCase{"LastLineWithoutEnd", u"a\tb", {{u"a", u"b"}}},
        ParseCase{"TrailingLoneCr", u"a\tb\r", {{u"a", u"b"}}},
        ParseCase{"CrInsideAText", u"a\rb\r\n", {{u"a\rb"}}},
        ParseCase{"EmptyLinesAreRows", u"\r\n\r\na\r\n", {{u""}, {u""}, {u"a"}}},
        ParseCase{"EmptyTexts", u"\t\t\r\n", {{u"", u"", u""}}},
        ParseCase{"SixTextsKeepFive", u"1\t2\t3\t4\t5\t6\r\n", {{u"1", u"2", u"3", u"4", u"5"}}},
        ParseCase{"Cyrillic", u"Папка\tОбъект\r\n", {{u"Папка", u"Объект"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
