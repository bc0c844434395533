#include "results/csv_export.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vellora::results {
namespace {

constexpr std::size_t kBufferBytes = 1 << 18;

char* putUnits(char* p, const char16_t* units, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        if (count != 0) std::memcpy(p, units, 2 * count);  // an empty text may have no storage
        return p + 2 * count;
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            *p++ = static_cast<char>(units[i] & 0xFF);
            *p++ = static_cast<char>(units[i] >> 8);
        }
        return p;
    }
}

char* putUnit(char* p, char16_t unit) {
    return putUnits(p, &unit, 1);
}

// The most bytes a field can take: every unit a doubled quote, the two quotes round it and an
// apostrophe in front.
std::size_t fieldBytesAtMost(std::u16string_view text) {
    return 4 * text.size() + 6;
}

// A spreadsheet opening the file would take such a field for a formula: an account or a display
// name is anyone's to choose, so it must never run as one.
bool looksLikeFormula(std::u16string_view text) {
    return !text.empty() &&
           (text[0] == u'=' || text[0] == u'+' || text[0] == u'-' || text[0] == u'@');
}

// Whether a text holds a comma, a double quote, a CR or an LF. Most texts hold none: they are
// tested four units at a time (a lane of x equal to the unit gives a zero lane of x ^ pattern).
bool needsQuotes(std::u16string_view text) {
    constexpr std::uint64_t kOnes = 0x0001000100010001ULL, kHighs = 0x8000800080008000ULL;
    const auto hasZeroLane = [](std::uint64_t y) { return ((y - kOnes) & ~y & kHighs) != 0; };
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + i, sizeof x);
        if (hasZeroLane(x ^ (kOnes * u',')) || hasZeroLane(x ^ (kOnes * u'"')) ||
            hasZeroLane(x ^ (kOnes * u'\r')) || hasZeroLane(x ^ (kOnes * u'\n')))
            return true;
    }
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n') return true;
    }
    return false;
}

// Writes one field at p, quoted where it needs it and with an apostrophe in front where it would
// read as a formula; returns the end.
char* putField(char* p, std::u16string_view text) {
    const bool guard = looksLikeFormula(text);
    if (!needsQuotes(text)) {
        if (guard) p = putUnit(p, u'\'');
        return putUnits(p, text.data(), text.size());
    }
    bool breaks = false;
    for (char16_t c : text) breaks |= (c == u'"') | (c == u'\r') | (c == u'\n');
    p = putUnit(p, u'"');
    if (guard) p = putUnit(p, u'\'');
    if (!breaks) {  // a comma alone
        p = putUnits(p, text.data(), text.size());
    } else {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != u'"') continue;
            p = putUnits(p, text.data() + start, i + 1 - start);  // the quote itself
            start = i;                                            // and once more
        }
        p = putUnits(p, text.data() + start, text.size() - start);
    }
    return putUnit(p, u'"');
}

}  // namespace

void appendCsvField(std::string& bytes, std::u16string_view text) {
    const std::size_t at = bytes.size();
    bytes.resize(at + fieldBytesAtMost(text));
    char* end = putField(bytes.data() + at, text);
    bytes.resize(static_cast<std::size_t>(end - bytes.data()));
}

CsvWriter::CsvWriter(platform::OutputFile& out, const std::array<int, 5>& order)
    : out_(out),
      captions_(kColumnCaptions),
      order_(order.begin(), order.end()),
      buffer_(kBufferBytes) {}

CsvWriter::CsvWriter(platform::OutputFile& out, std::span<const std::u16string_view> captions)
    : out_(out),
      captions_(captions.first(std::min(captions.size(), kMaxColumns))),
      buffer_(kBufferBytes) {
    for (std::size_t i = 0; i < captions_.size(); ++i) order_.push_back(static_cast<int>(i));
}

bool CsvWriter::writeHeader() {
    static constexpr char16_t kByteOrderMark = 0xFEFF;
    used_ =
        static_cast<std::size_t>(putUnit(buffer_.data() + used_, kByteOrderMark) - buffer_.data());
    return writeLine(captions_);
}

bool CsvWriter::writeRow(std::span<const std::u16string_view> texts) {
    return writeLine(texts);
}

bool CsvWriter::finish() {
    const bool ok = used_ == 0 || out_.write(buffer_.data(), used_);
    used_ = 0;
    return ok;
}

bool CsvWriter::writeLine(std::span<const std::u16string_view> texts) {
    std::array<std::u16string_view, kMaxColumns> fields{};
    std::size_t need = 2 * (order_.size() + 1);  // the separators and the line end
    for (std::size_t position = 0; position < order_.size(); ++position) {
        const auto column = static_cast<std::size_t>(order_[position]);
        if (column < texts.size()) fields[position] = texts[column];
        need += fieldBytesAtMost(fields[position]);
    }
    if (used_ + need > buffer_.size()) {
        if (!finish()) return false;
        if (need > buffer_.size()) buffer_.resize(need);  // a line longer than the buffer
    }
    char* p = buffer_.data() + used_;
    for (std::size_t position = 0; position < order_.size(); ++position) {
        if (position > 0) p = putUnit(p, u',');
        p = putField(p, fields[position]);
    }
    p = putUnits(p, u"\r\n", 2);
    used_ = static_cast<std::size_t>(p - buffer_.data());
    return true;
}

bool writeCsv(platform::OutputFile& out, const ExportRows& rows, const std::array<int, 5>& order) {
    CsvWriter writer(out, order);
    if (!writer.writeHeader()) return false;
    std::array<std::u16string_view, 5> texts;
    const std::size_t count = rows.rowCount();
    for (std::size_t row = 0; row < count; ++row) {
        for (int c = 0; c < 5; ++c) texts[static_cast<std::size_t>(c)] = rows.cell(row, c);
        if (!writer.writeRow(texts)) return false;
    }
    return writer.finish();
}

}  // namespace vellora::results
