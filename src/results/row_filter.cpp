/*
 * Selects the rows of a MatrixRows table whose texts contain a UTF-16 substring and copies them
 * through an Importer into a second table. It keeps one verdict per pooled text id in a vector
 * sized to the pool.
 */
#include "results/row_filter.h"

#include <cstdint>
#include <vector>

namespace vellora::results {

void filterRows(const MatrixRows& rows, std::u16string_view needle, MatrixRows& out) {
    out.clear();
    // Each distinct text is searched once; the rows only look up the answers.
    enum : std::uint8_t { Unknown, Match, NoMatch };
    const TextPool& texts = rows.texts();
    std::vector<std::uint8_t> matches(texts.size(), Unknown);
    auto matchesText = [&](MatrixRows::TextId id) {
        std::uint8_t& m = matches[id];
        if (m == Unknown)
            m = texts.view(id).find(needle) != std::u16string_view::npos ? Match : NoMatch;
        return m == Match;
    };
    MatrixRows::Importer copier(out, rows);
    // Counts down from the last row; the test i-- > 0 stops after row 0, so the unsigned index
    // never wraps.
    for (std::size_t i = rows.size(); i-- > 0;) {
        const int count = rows.textCount(i);
        for (int c = 0; c < count; ++c) {
            if (matchesText(rows.textId(i, c))) {
                copier.copyRow(i);
                break;
            }
        }
    }
}

}  // namespace vellora::results
