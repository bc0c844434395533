/*
 * Turns table rows into tab-and-CR-LF clipboard text and back. clipboardText sizes the string with
 * clipboardTextLength and then fills it with writeClipboardText, so the two must count the same
 * units for every row. parseClipboardRows splits text into lines and tab-separated texts and hands
 * each line's views to a callback. appendClipboardRows uses that callback to add one MatrixRows
 * row per line.
 */
#include "results/clipboard_rows.h"

#include <algorithm>
#include <vector>

namespace vellora::results {

std::size_t clipboardTextLength(const MatrixRows& rows, std::span<const RowRange> ranges) {
    std::size_t length = 0;
    for (const RowRange& range : ranges) {
        for (std::size_t i = range.first; i < range.last; ++i) {
            const int count = rows.textCount(i);
            for (int c = 0; c < count; ++c) length += rows.text(i, c).size();
            // A row of count texts takes count - 1 tabs plus CR LF, and a row with no texts still
            // takes CR LF. Example: "ab", "c", "" gives 3 units of text, 2 tabs and 2, so 7.
            length += static_cast<std::size_t>(std::max(count - 1, 0)) + 2;  // tabs, CR LF
        }
    }
    return length;
}

char16_t* writeClipboardText(const MatrixRows& rows, std::span<const RowRange> ranges,
                             char16_t* out) {
    for (const RowRange& range : ranges) {
        for (std::size_t i = range.first; i < range.last; ++i) {
            const int count = rows.textCount(i);
            for (int c = 0; c < count; ++c) {
                if (c > 0) *out++ = u'\t';
                const std::u16string_view t = rows.text(i, c);
                out = std::copy(t.begin(), t.end(), out);
            }
            *out++ = u'\r';
            *out++ = u'\n';
        }
    }
    return out;
}

std::u16string clipboardText(const MatrixRows& rows, std::span<const RowRange> ranges) {
    std::u16string text(clipboardTextLength(rows, ranges), u'\0');
    // The string already has the exact length with every unit zeroed, so the writer fills it in
    // place and its returned end is not needed.
    writeClipboardText(rows, ranges, text.data());
    return text;
}

void parseClipboardRows(std::u16string_view text,
                        const std::function<void(std::span<const std::u16string_view>)>& row) {
    std::vector<std::u16string_view> texts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(u'\n', pos);
        const bool lastLine = end == std::u16string_view::npos;
        if (lastLine) end = text.size();
        std::u16string_view line = text.substr(pos, end - pos);
        // Only one CR before the LF is dropped. Example: "a\tb\r\nc" gives {"a", "b"} and then
        // {"c"}, and "a\t" gives {"a", ""}.
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        texts.clear();
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find(u'\t', start);
            if (tab == std::u16string_view::npos) {
                texts.push_back(line.substr(start));
                break;
            }
            texts.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        row(texts);
        // When the text ends with an LF, pos reaches the size and no empty row follows. An empty
        // line in the middle still gives one row holding a single empty text.
        pos = lastLine ? text.size() : end + 1;
    }
}

std::size_t appendClipboardRows(MatrixRows& rows, std::u16string_view text) {
    std::size_t added = 0;
    parseClipboardRows(text, [&](std::span<const std::u16string_view> texts) {
        rows.append(texts);
        ++added;
    });
    return added;
}

}  // namespace vellora::results
