#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "results/export_rows.h"

namespace vellora::results {

// A result table's columns: the folder (the row's caption) and four further texts, "Объект
// доступа", "Тип доступа", "Уровень доступа" and "Наследование".
inline constexpr int kMatrixColumns = 5;

// Texts kept once each and named by number. The texts of a matrix repeat a great deal (a folder
// for every entry of its list, a few dozen accounts, eleven access levels), so a row holds numbers
// and a million rows cost little more than their distinct texts.
class TextPool {
  public:
    using Id = std::uint32_t;
    static constexpr Id kEmpty = 0;  // the empty text, always present

    TextPool();

    // The number of the text, added when the pool does not hold it yet.
    Id intern(std::u16string_view text);
    std::u16string_view view(Id id) const {
        return {chars_.data() + offsets_[id],
                static_cast<std::size_t>(offsets_[id + 1] - offsets_[id])};
    }
    std::size_t size() const { return offsets_.size() - 1; }
    void clear();
    std::size_t memoryBytes() const;

  private:
    void rehash(std::size_t slotCount);

    std::vector<char16_t> chars_;         // every text, one after the other
    std::vector<std::uint64_t> offsets_;  // text i is chars_[offsets_[i], offsets_[i + 1])
    std::vector<std::uint32_t> hashes_;   // per text
    std::vector<Id> slots_;               // open addressing: id + 1, 0 where free
};

// Positions first to last - 1 of a table.
struct RowRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

// The rows of one result table. A row carries up to five texts; shorter rows are normal (an
// access-error row has two, an entry of another type three) and read as empty where they have no
// text. Two tables never share rows: each holds its own texts.
class MatrixRows {
  public:
    using TextId = TextPool::Id;

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // How many texts the row carries, 0 to 5.
    int textCount(std::size_t row) const { return rows_[row].count; }
    // The text of a cell; empty where the row has none.
    std::u16string_view text(std::size_t row, int column) const {
        return texts_.view(rows_[row].text[column]);
    }
    // The same text, by number: equal numbers are equal texts within one table.
    TextId textId(std::size_t row, int column) const { return rows_[row].text[column]; }
    const TextPool& texts() const { return texts_; }

    // Appends one row; texts beyond the fifth are not kept, as the table has no column for them.
    void append(std::span<const std::u16string> texts);
    void append(std::span<const std::u16string_view> texts);
    void append(std::initializer_list<std::u16string_view> texts);
    void reserve(std::size_t rows) { rows_.reserve(rows); }
    // Removes every row and releases the texts.
    void clear();

    // Puts the rows in the order of one column's texts (CompareMatrixTexts); rows whose texts are
    // equal keep their order, and a missing text counts as an empty one. Returns, for each new
    // position, the position the row had before.
    std::vector<std::uint32_t> sortByColumn(int column);

    std::size_t memoryBytes() const;

    // Copies rows of another table into this one, with texts of this table's own. Keeps a map of
    // the other table's text numbers, so each distinct text is looked up once.
    class Importer {
      public:
        Importer(MatrixRows& to, const MatrixRows& from);
        void copyRow(std::size_t row);

      private:
        MatrixRows& to_;
        const MatrixRows& from_;
        std::vector<TextId> map_;
    };

  private:
    struct Row {
        std::array<TextId, kMatrixColumns> text{};  // TextPool::kEmpty where the row has none
        std::uint8_t count = 0;
    };

    TextId internCell(int column, std::u16string_view text);
    template <typename Texts>
    void appendTexts(const Texts& texts);

    TextPool texts_;
    std::vector<Row> rows_;
    // Texts met lately, per column, by a cheap key: rows arrive folder by folder and the other
    // columns hold a few dozen texts, so nearly every cell is found here without hashing it whole.
    static constexpr std::size_t kRecent = 64;
    std::array<std::array<TextId, kRecent>, kMatrixColumns> recent_{};
};

// A table's row store as the exports read it: in place, in table order.
class MatrixExportRows final : public ExportRows {
  public:
    explicit MatrixExportRows(const MatrixRows& rows) : rows_(rows) {}
    std::size_t rowCount() const override { return rows_.size(); }
    std::u16string_view cell(std::size_t row, int column) const override {
        return rows_.text(row, column);
    }

  private:
    const MatrixRows& rows_;
};

}  // namespace vellora::results
