#pragma once
// Why a row or a server line failed, as both windows show it over the row or the line.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "results/matrix_rows.h"

namespace vellora::view {

// Shown over a failed folder's row when the system gave no reason.
inline constexpr std::u16string_view kUnknownFolderFailureText =
    u"Папку не удалось прочитать, причина неизвестна.";

// The reasons of the folders a build could not read, by folder, for the tooltips of their rows.
class FolderFailures {
  public:
    void set(std::u16string_view folder, std::u16string_view reason);
    void clear() { reasons_.clear(); }
    bool empty() const { return reasons_.empty(); }

    // What row `row` of `rows` shows over it: only the rows a failed folder gets ("ошибка" in
    // every column, or "ошибка доступа к папке" after the entries read before the failure) have a
    // reason; empty for every other row.
    std::u16string reasonOf(const results::MatrixRows& rows, std::size_t row) const;

  private:
    std::unordered_map<std::u16string, std::u16string> reasons_;
};

// Why a server's line is red, as the command line reports it: the server (an empty line asks this
// computer) and the system's reason.
std::u16string serverFailureText(std::u16string_view server, std::u16string_view reason);

}  // namespace vellora::view
