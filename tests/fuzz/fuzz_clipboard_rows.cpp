// Text pasted into a result table: rows of tab-separated texts, lines ended by CR LF or a bare LF.
// The pasted rows then go through what a table does with its rows: copied back, sorted, filtered.
#include <algorithm>

#include "fuzz_support.h"
#include "results/clipboard_rows.h"
#include "results/row_filter.h"
#include "results/text_compare.h"

namespace {

using vellora::results::MatrixRows;

bool sameRows(const MatrixRows& a, const MatrixRows& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.textCount(i) != b.textCount(i)) return false;
        for (int c = 0; c < vellora::results::kMatrixColumns; ++c)
            if (a.text(i, c) != b.text(i, c)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vellora;
    using namespace vellora::results;
    const std::u16string text = fuzz::text(data, size);

    MatrixRows rows;
    const std::size_t added = appendClipboardRows(rows, text);
    VELLORA_FUZZ_CHECK(added == rows.size());
    VELLORA_FUZZ_CHECK(added <=
                       static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\n')) + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        VELLORA_FUZZ_CHECK(rows.textCount(i) >= 1 && rows.textCount(i) <= kMatrixColumns);
        for (int c = 0; c < kMatrixColumns; ++c) {
            const std::u16string_view t = rows.text(i, c);
            VELLORA_FUZZ_CHECK(t.find_first_of(u"\t\n") == std::u16string_view::npos);
            if (c >= rows.textCount(i)) VELLORA_FUZZ_CHECK(t.empty());
        }
    }

    // Copied and pasted again: the same rows, and the same text once more.
    const RowRange all[] = {{0, rows.size()}};
    const std::u16string copied = clipboardText(rows, all);
    VELLORA_FUZZ_CHECK(clipboardTextLength(rows, all) == copied.size());
    MatrixRows again;
    appendClipboardRows(again, copied);
    VELLORA_FUZZ_CHECK(sameRows(rows, again));
    VELLORA_FUZZ_CHECK(clipboardText(again, all) == copied);

    // Sorted by any column: every row kept, in order.
    const int column = size > 0 ? data[0] % kMatrixColumns : 0;
    again.sortByColumn(column);
    VELLORA_FUZZ_CHECK(again.size() == rows.size());
    for (std::size_t i = 1; i < again.size(); ++i)
        VELLORA_FUZZ_CHECK(compareMatrixTexts(again.text(i - 1, column), again.text(i, column)) <=
                           0);

    // Filtered by the first row's last text: that row is among the copies.
    if (!rows.empty()) {
        const std::u16string needle(rows.text(0, rows.textCount(0) - 1));
        MatrixRows filtered;
        filterRows(rows, needle, filtered);
        VELLORA_FUZZ_CHECK(filtered.size() >= 1 && filtered.size() <= rows.size());
        VELLORA_FUZZ_CHECK(filtered.text(filtered.size() - 1, 0) == rows.text(0, 0));
    }
    return 0;
}
