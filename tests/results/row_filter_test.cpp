/*
 * Tests filterRows, which fills an output table with the rows of a full table in which any text
 * contains the needle, taking the last row first. The needle's case must match, in Cyrillic and in
 * Latin. Short rows are searched and copied with only their own texts. The output's earlier rows
 * are replaced, and later changes to either table do not reach the other.
 */
#include "results/row_filter.h"

#include <gtest/gtest.h>

#include "results_test_support.h"

namespace {

using namespace vellora::results;
using test::contents;
using test::makeRows;
using test::Texts;

const std::vector<Texts> kMatrix = {
    {u"\\\\srv\\data\\", u"VLAB\\bob", u"Разрешено", u"Полный доступ", u"Нет"},
    {u"\\\\srv\\data\\", u"VLAB\\Domain Users", u"Запрещено", u"Запись", u"Нет"},
    {u"\\\\srv\\data\\bob\\", u"VLAB\\bob", u"Разрешено", u"Чтение", u"Да"},
    {u"\\\\srv\\data\\old\\", u"ошибка доступа к папке"},
    {u"\\\\srv\\data\\bob\\x\\", u"S-1-5-21-1", u"Другое"},
    {u"\\\\srv\\other\\", u"VLAB\\Разрешено", u"Разрешено", u"Чтение", u"Да"},
};

struct FilterCase {
    const char* name;
    const char16_t* needle;
    std::vector<int> rows;  // the full table's rows the filtered table shows, in its order
};

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, CopiesMatchingRowsLastFirst) {
    const MatrixRows full = makeRows(kMatrix);
    // The output starts with a stale row, so each case also shows that filterRows replaces what
    // the output held.
    MatrixRows out = makeRows({{u"stale"}});
    filterRows(full, GetParam().needle, out);
    std::vector<Texts> expected;
    // The expected table is the listed rows of kMatrix, in the listed order.
    for (int r : GetParam().rows) expected.push_back(kMatrix[static_cast<size_t>(r)]);
    EXPECT_EQ(contents(out), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Filter,
                         ::testing::Values(FilterCase{"Type", u"Разрешено", {5, 2, 0}},
                                           FilterCase{"LowerCaseFirstLetter", u"разрешено", {}},
                                           FilterCase{"OneBackslash", u"\\", {5, 4, 3, 2, 1, 0}},
                                           // Folder and account both hold "bob": each row once.
                                           FilterCase{"MatchingTwice", u"bob", {4, 2, 0}},
                                           FilterCase{"Folder", u"\\\\srv\\data\\bob\\", {4, 2}},
                                           FilterCase{"ShortRowKeepsItsTexts", u"ошибка", {3}},
                                           FilterCase{"BlanksCount", u" доступ", {3, 0}},
                                           FilterCase{"NothingMatches", u"VLAB\\carol", {}},
                                           FilterCase{"CaseCountsInLatinToo", u"vlab", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sorting the output leaves the full table as it was, and clearing the full table leaves the
// output whole. After the sort by account, the error row ends last because its Cyrillic first
// letter sorts after every Latin text.
TEST(Filter, CopiesAreIndependentOfTheFullTable) {
    MatrixRows full = makeRows(kMatrix);
    MatrixRows out;
    filterRows(full, u"\\", out);
    out.sortByColumn(1);
    EXPECT_EQ(contents(full), kMatrix);
    full.sortByColumn(0);
    full.clear();
    ASSERT_EQ(out.size(), kMatrix.size());
    EXPECT_EQ(out.text(5, 1), u"ошибка доступа к папке");
    EXPECT_EQ(out.textCount(5), 2);
}

}  // namespace
