#pragma once
// The comma-separated export: UTF-16 little-endian with its byte-order mark, CR LF after every
// line, the column captions on the first line, fields in the columns' displayed order.
//
// A field that holds a comma is written between double quotes. A field that holds a double quote,
// a CR or an LF is also written between double quotes, with each double quote doubled: written
// as it is, such a field would end early or run into the next line when read back. A field that
// begins with "=", "+", "-" or "@" gets an apostrophe in front (inside the quotes, if any), so
// that no spreadsheet takes a name for a formula. Every other field is written as it is.
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/output_file.h"
#include "results/export_rows.h"

namespace vellora::results {

// Appends one field, quoted where it needs it, as UTF-16LE bytes.
void appendCsvField(std::string& bytes, std::u16string_view text);

// Writes the file line by line as rows arrive.
class CsvWriter {
  public:
    // `order`: the defined column shown at each position (ColumnOrderOf).
    CsvWriter(platform::OutputFile& out, const std::array<int, 5>& order);
    // A table of other columns (at most kMaxColumns), shown in the order of their captions.
    CsvWriter(platform::OutputFile& out, std::span<const std::u16string_view> captions);

    static constexpr std::size_t kMaxColumns = 8;

    // The byte-order mark and the captions.
    bool writeHeader();
    // One row's texts in the defined order; missing texts are empty fields.
    bool writeRow(std::span<const std::u16string_view> texts);
    // Hands what is buffered to the file; before the file is committed.
    bool finish();

  private:
    bool writeLine(std::span<const std::u16string_view> texts);

    platform::OutputFile& out_;
    std::span<const std::u16string_view> captions_;
    std::vector<int> order_;
    // Lines go to the file in large pieces.
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// The whole table: header and rows, handed to the file, not yet committed.
bool writeCsv(platform::OutputFile& out, const ExportRows& rows, const std::array<int, 5>& order);

}  // namespace vellora::results
