/*
 * Helpers for the results tests. makeRows appends each list of texts as a row of a new MatrixRows,
 * and contents reads every row back up to its textCount, so tables compare as plain vectors.
 */
#pragma once
#include <string>
#include <vector>

#include "results/matrix_rows.h"

namespace vellora::results::test {

using Texts = std::vector<std::u16string>;

inline MatrixRows makeRows(const std::vector<Texts>& rows) {
    MatrixRows m;
    for (const auto& r : rows) m.append(r);
    return m;
}

inline std::vector<Texts> contents(const MatrixRows& m) {
    std::vector<Texts> out;
    for (std::size_t i = 0; i < m.size(); ++i) {
        Texts r;
        for (int c = 0; c < m.textCount(i); ++c) r.emplace_back(m.text(i, c));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace vellora::results::test
