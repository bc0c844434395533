#pragma once
// What the exports read of the full result table, and the texts they show.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vellora::results {

// The captions of the table's columns, in their defined order: the header of both exports.
inline constexpr std::array<std::u16string_view, 5> kColumnCaptions{
    u"Папка", u"Объект доступа", u"Тип доступа", u"Уровень доступа", u"Наследование"};

inline constexpr std::u16string_view kNoDataText = u"Нет данных для выгрузки!";
inline constexpr std::u16string_view kExportDoneText = u"Выгрузка завершена!";
// Every failure of the workbook export, whatever its cause.
inline constexpr std::u16string_view kWorkbookFailedText =
    u"Требуется Microsoft Excel версии 2007 и выше!";

// The rows of a table in table order. A row carries up to five texts (the folder, then the four
// further texts); a short row reads empty where it has none.
class ExportRows {
  public:
    virtual ~ExportRows() = default;
    virtual std::size_t rowCount() const = 0;
    virtual std::u16string_view cell(std::size_t row, int column) const = 0;
};

// The defined column shown at each position, as a header whose columns can be dragged reports
// it. Anything but an arrangement of the five columns gives the defined order.
std::array<int, 5> columnOrderOf(std::span<const int> displayed);

}  // namespace vellora::results
