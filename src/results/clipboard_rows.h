#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "results/matrix_rows.h"

namespace vellora::results {

// Rows as text for the clipboard: each row's texts separated by tab characters and the row ended
// by CR LF; a short row writes the texts it has. `ranges` are in table order and do not overlap.
std::size_t clipboardTextLength(const MatrixRows& rows, std::span<const RowRange> ranges);
// Writes exactly clipboardTextLength() units at `out`; returns the end.
char16_t* writeClipboardText(const MatrixRows& rows, std::span<const RowRange> ranges,
                             char16_t* out);
std::u16string clipboardText(const MatrixRows& rows, std::span<const RowRange> ranges);

// Reads clipboard text in the same form: one row per line, its texts separated by tabs. Lines end
// with CR LF or a bare LF; a last line without an end counts too, and a text that ends the
// clipboard with a lone CR loses it. Texts are kept as they are otherwise. Calls `row` once per
// line with the line's texts (views into `text`, valid during the call).
void parseClipboardRows(std::u16string_view text,
                        const std::function<void(std::span<const std::u16string_view>)>& row);

// Appends the rows of clipboard text to `rows` (texts beyond the fifth are not kept); returns how
// many were appended.
std::size_t appendClipboardRows(MatrixRows& rows, std::u16string_view text);

}  // namespace vellora::results
