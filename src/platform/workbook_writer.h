#pragma once
// A spreadsheet workbook (.xlsx) written row by row: text cells only, rows in order, any number
// of worksheets. Like an output file it is written whole or not at all: the workbook takes the
// target's place only when it is complete. Rows are not kept in memory, so its size is not
// bounded by memory.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vellora::platform {

class WorkbookWriter {
  public:
    // Rows of one worksheet.
    static constexpr std::size_t kMaxSheetRows = 1048576;
    // Characters of one cell; a longer text is cut to this length.
    static constexpr std::size_t kMaxCellChars = 32767;

    virtual ~WorkbookWriter() = default;  // not closed: nothing is left behind

    // Starts a new worksheet after the others; the following rows go to it from its first row.
    virtual bool addSheet(std::u16string_view name) = 0;
    // The next row of the last worksheet: each text one text cell (never a number or a formula,
    // whatever it looks like), from column A on. An empty text leaves its cell empty.
    virtual bool appendRow(std::span<const std::u16string_view> texts) = 0;
    // Completes the workbook and puts it in the target's place.
    virtual bool close() = 0;
    // Why the first failure happened.
    virtual const std::u16string& error() const = 0;
};

// A new workbook to be written to `path`. Null, with `error` set, when it cannot be started (for
// example when the target's folder cannot take a file).
std::unique_ptr<WorkbookWriter> createWorkbook(std::u16string_view path, std::u16string& error);

}  // namespace vellora::platform
