#pragma once
// The read-back check of a finished workbook (platform/xlsx/workbook_check.h) over an open file.
#include <cstddef>
#include <string>
#include <vector>

namespace vellora::platform::posix {

// `fd`: the workbook, open for reading. `sheetRows`: the rows written to each worksheet, in the
// order the sheets were added. False with `error` set when the file is not that workbook whole.
bool checkWorkbook(int fd, const std::vector<std::size_t>& sheetRows, std::u16string& error);

}  // namespace vellora::platform::posix
