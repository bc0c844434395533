/*
 * Tests MatrixRows, a table of rows of at most five texts each, in which every distinct text is
 * stored once and rows refer to it by id. The tests check storage and clearing, the sharing of
 * texts, sorting by a column, and copying rows into another table through an Importer. Sorting is
 * stable, reorders whole rows, and returns where each new row came from.
 */
#include "results/matrix_rows.h"

#include <gtest/gtest.h>

#include "results_test_support.h"

namespace {

using namespace vellora::results;
using test::contents;
using test::makeRows;
using test::Texts;

// A row of seven texts keeps its first five. A text past a row's count reads as empty, and an
// empty row has a count of zero.
TEST(MatrixRows, KeepsShortRowsAndDropsTextsBeyondTheColumns) {
    MatrixRows m =
        makeRows({{u"\\\\srv\\a\\", u"DOM\\user", u"Разрешено", u"Полный доступ", u"Нет"},
                  {u"\\\\srv\\b\\", u"ошибка доступа к папке"},
                  {},
                  {u"\\\\srv\\c\\", u"DOM\\x", u"Другое"},
                  {u"1", u"2", u"3", u"4", u"5", u"6", u"7"}});
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m.textCount(1), 2);
    EXPECT_EQ(m.text(1, 1), u"ошибка доступа к папке");
    EXPECT_EQ(m.text(1, 4), u"");
    EXPECT_EQ(m.textCount(2), 0);
    EXPECT_EQ(m.text(2, 0), u"");
    EXPECT_EQ(m.textCount(4), 5);
    EXPECT_EQ(m.text(4, 4), u"5");
    // Clearing drops the rows, but the texts keep the one empty text.
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.texts().size(), 1u);  // the empty text
}

TEST(MatrixRows, KeepsEachTextOnce) {
    MatrixRows m;
    for (int folder = 0; folder < 1000; ++folder) {
        // Each folder gets a distinct name: a letter from folder % 26 and folder / 26 + 1 copies
        // of x. Folder 27 gives "b" followed by "xx".
        const std::u16string path =
            u"\\\\srv\\share\\папка " + std::u16string(1, u'a' + folder % 26) +
            std::u16string(static_cast<size_t>(folder / 26 + 1), u'x') + u"\\";
        for (const auto* account : {u"VLAB\\bob", u"VLAB\\alice", u"BUILTIN\\Администраторы"})
            m.append({path, account, u"Разрешено", u"Чтение", u"Да"});
    }
    ASSERT_EQ(m.size(), 3000u);
    // 1000 folders, 3 accounts, 3 further texts and the empty text.
    EXPECT_EQ(m.texts().size(), 1000u + 3 + 3 + 1);
    EXPECT_EQ(m.textId(0, 0), m.textId(2, 0));
    // Row 2997 is 999 * 3 + 0, the first account of the last folder, so both rows hold the id of
    // the same account text.
    EXPECT_EQ(m.textId(0, 1), m.textId(2999 - 2, 1));
    EXPECT_NE(m.textId(0, 0), m.textId(3, 0));
    EXPECT_EQ(m.text(2999, 1), u"BUILTIN\\Администраторы");
}

TEST(MatrixRows, SortIsStableAndCountsAMissingTextAsEmpty) {
    MatrixRows m = makeRows({{u"f2\\", u"VLAB\\bob", u"Разрешено", u"Чтение", u"Да"},
                             {u"f1\\", u"ошибка доступа к папке"},
                             {u"f3\\", u"VLAB\\BOB", u"Разрешено", u"Изменение", u"Нет"},
                             {u"f4\\", u"иванов", u"Другое"},
                             {u"f5\\", u"Иванов", u"Разрешено", u"Чтение", u"Нет"},
                             {u"f6\\", u"VLAB\\alice", u"Запрещено", u"", u"Да"},
                             {u"f7\\", u"vlab\\Bob", u"Разрешено", u"Чтение", u"Да"}});
    // Takes the digit after "f" in each folder, so the row order reads as one string.
    auto folders = [&] {
        std::u16string s;
        for (std::size_t i = 0; i < m.size(); ++i) s += m.text(i, 0).substr(1, 1);
        return s;
    };
    // Account: Latin names fold; equal ones keep their order; capitals before lower case.
    std::vector<std::uint32_t> order = m.sortByColumn(1);
    EXPECT_EQ(folders(), u"6237541");
    EXPECT_EQ(order, (std::vector<std::uint32_t>{5, 0, 2, 6, 4, 3, 1}));
    // Level: the short rows and the empty level together first, in their present order.
    m.sortByColumn(3);
    // From 6237541: f6 (empty level), f4 and f1 (short rows) keep their order. Изменение (f3) then
    // comes before Чтение (f2, f7, f5).
    EXPECT_EQ(folders(), u"6413275");
    // Sorting again by the same column changes nothing.
    const auto before = contents(m);
    m.sortByColumn(3);
    EXPECT_EQ(contents(m), before);
    // Folder: a folder before its subfolders.
    m.sortByColumn(0);
    EXPECT_EQ(folders(), u"1234567");
}

// A sort moves whole rows, including the empty one. Column -1 returns the identity order.
TEST(MatrixRows, SortKeepsEveryRowWhole) {
    MatrixRows m = makeRows({{u"b\\", u"x"}, {u"a\\", u"y", u"Разрешено", u"Чтение", u"Да"}, {}});
    m.sortByColumn(0);
    EXPECT_EQ(
        contents(m),
        (std::vector<Texts>{{}, {u"a\\", u"y", u"Разрешено", u"Чтение", u"Да"}, {u"b\\", u"x"}}));
    EXPECT_EQ(m.sortByColumn(-1), (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(MatrixRows, ImportedRowsOwnTheirTexts) {
    MatrixRows a = makeRows({{u"a\\", u"x"}, {u"b\\", u"y", u"Разрешено"}});
    MatrixRows b;
    {
        // The rows land in the order of the copyRow calls. The block ends the Importer before the
        // source is cleared, and the copies still read back whole.
        MatrixRows::Importer copier(b, a);
        copier.copyRow(1);
        copier.copyRow(0);
    }
    a.clear();
    EXPECT_EQ(contents(b), (std::vector<Texts>{{u"b\\", u"y", u"Разрешено"}, {u"a\\", u"x"}}));
}

}  // namespace
