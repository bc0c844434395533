#pragma once
#include <string_view>

#include "results/matrix_rows.h"

namespace vellora::results {

// Empties `out`, then copies into it every row of `rows` that holds `needle` in any of its texts,
// from the last row to the first, so the matches come out in reverse order. The test is exact:
// UTF-16 units must be equal, case and blanks included. A row is copied once however many of its
// texts match, and a short row with the texts it has.
void filterRows(const MatrixRows& rows, std::u16string_view needle, MatrixRows& out);

}  // namespace vellora::results
