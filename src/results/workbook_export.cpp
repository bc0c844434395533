/*
 * Streams rows into a WorkbookWriter and starts a fresh captioned worksheet once the current one
 * has sheetRows_ rows. writeWorkbook feeds it five cells per ExportRows row, then calls finish.
 */
#include "results/workbook_export.h"

#include <array>
#include <string>

namespace vellora::results {

bool WorkbookRowWriter::startSheet() {
    ++sheets_;
    const std::string number = std::to_string(sheets_);
    if (!book_.addSheet(u"Лист" + std::u16string(number.begin(), number.end()))) return false;
    // The captions row counts as the first row, so with sheetRows_ 3 each sheet holds 2 data rows.
    rowsInSheet_ = 1;
    return book_.appendRow(captions_);
}

bool WorkbookRowWriter::writeRow(std::span<const std::u16string_view> texts) {
    if ((sheets_ == 0 || rowsInSheet_ >= sheetRows_) && !startSheet()) return false;
    ++rowsInSheet_;
    // Cells past the captions' count are dropped; shorter rows pass unchanged.
    return book_.appendRow(texts.size() > captions_.size() ? texts.first(captions_.size()) : texts);
}

bool WorkbookRowWriter::finish() {
    if (sheets_ == 0 && !startSheet()) return false;
    return book_.close();
}

bool writeWorkbook(platform::WorkbookWriter& book, const ExportRows& rows) {
    WorkbookRowWriter writer(book);
    std::array<std::u16string_view, 5> texts;
    const std::size_t count = rows.rowCount();
    for (std::size_t row = 0; row < count; ++row) {
        for (int c = 0; c < 5; ++c) texts[static_cast<std::size_t>(c)] = rows.cell(row, c);
        if (!writer.writeRow(texts)) return false;
    }
    return writer.finish();
}

}  // namespace vellora::results
