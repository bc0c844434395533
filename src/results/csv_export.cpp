#include "results/csv_export.h"

#include <bit>
#include <cstring>

namespace vellora::results {
namespace {

void appendUnits(std::string& bytes, const char16_t* units, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 2 * count);
        std::memcpy(bytes.data() + at, units, 2 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            bytes.push_back(static_cast<char>(units[i] & 0xFF));
            bytes.push_back(static_cast<char>(units[i] >> 8));
        }
    }
}

void appendUnit(std::string& bytes, char16_t unit) {
    appendUnits(bytes, &unit, 1);
}

}  // namespace

void AppendCsvField(std::string& bytes, std::u16string_view text) {
    bool comma = false, breaks = false;
    for (char16_t c : text) {
        if (c == u',')
            comma = true;
        else if (c == u'"' || c == u'\r' || c == u'\n')
            breaks = true;
    }
    if (breaks) {
        appendUnit(bytes, u'"');
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != u'"') continue;
            appendUnits(bytes, text.data() + start, i + 1 - start);  // the quote itself
            start = i;                                               // and once more
        }
        appendUnits(bytes, text.data() + start, text.size() - start);
        appendUnit(bytes, u'"');
    } else if (comma) {
        appendUnit(bytes, u'"');
        appendUnits(bytes, text.data(), text.size());
        appendUnit(bytes, u'"');
    } else {
        appendUnits(bytes, text.data(), text.size());
    }
}

bool CsvWriter::writeHeader() {
    static constexpr char kByteOrderMark[] = {'\xFF', '\xFE'};
    if (!out_.write(kByteOrderMark, sizeof kByteOrderMark)) return false;
    return writeLine(kColumnCaptions);
}

bool CsvWriter::writeRow(std::span<const std::u16string_view> texts) {
    return writeLine(texts);
}

bool CsvWriter::writeLine(std::span<const std::u16string_view> texts) {
    line_.clear();
    for (std::size_t position = 0; position < order_.size(); ++position) {
        if (position > 0) appendUnit(line_, u',');
        const auto column = static_cast<std::size_t>(order_[position]);
        if (column < texts.size()) AppendCsvField(line_, texts[column]);
    }
    appendUnits(line_, u"\r\n", 2);
    return out_.write(line_.data(), line_.size());
}

bool WriteCsv(platform::OutputFile& out, const ExportRows& rows, const std::array<int, 5>& order) {
    CsvWriter writer(out, order);
    if (!writer.writeHeader()) return false;
    std::array<std::u16string_view, 5> texts;
    const std::size_t count = rows.rowCount();
    for (std::size_t row = 0; row < count; ++row) {
        for (int c = 0; c < 5; ++c) texts[static_cast<std::size_t>(c)] = rows.cell(row, c);
        if (!writer.writeRow(texts)) return false;
    }
    return true;
}

}  // namespace vellora::results
