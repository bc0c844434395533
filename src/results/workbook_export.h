#pragma once
// The workbook export: the column captions in their defined order, then the rows, every value a
// text cell, columns A to E. A worksheet holds 1,048,576 rows: a longer table goes on over further
// worksheets ("Лист1", "Лист2", ...), each beginning with the captions.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/workbook_writer.h"
#include "results/export_rows.h"

namespace vellora::results {

class WorkbookRowWriter {
  public:
    explicit WorkbookRowWriter(platform::WorkbookWriter& book,
                               std::size_t sheetRows = platform::WorkbookWriter::kMaxSheetRows)
        : book_(book), sheetRows_(sheetRows) {}
    // A table of other columns: these captions head each worksheet, and a row has as many cells.
    WorkbookRowWriter(platform::WorkbookWriter& book, std::span<const std::u16string_view> captions,
                      std::size_t sheetRows = platform::WorkbookWriter::kMaxSheetRows)
        : book_(book), sheetRows_(sheetRows), captions_(captions) {}

    // One row's texts in the defined order.
    bool writeRow(std::span<const std::u16string_view> texts);
    // Completes the workbook (a table without rows still gets its captions) and puts it in place.
    bool finish();

  private:
    bool startSheet();

    platform::WorkbookWriter& book_;
    std::size_t sheetRows_;
    std::span<const std::u16string_view> captions_ = kColumnCaptions;
    std::size_t sheets_ = 0;
    std::size_t rowsInSheet_ = 0;
};

// The whole table, finished.
bool writeWorkbook(platform::WorkbookWriter& book, const ExportRows& rows);

}  // namespace vellora::results
