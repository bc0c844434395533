#pragma once
// A finished workbook read back before it takes the target's name. libxlsxwriter does not check
// its writes to its own temporary files, so a full disk can give a zip that looks finished yet
// holds empty or cut-off parts. This reads the zip's central directory, inflates every member
// (its size and CRC must match, an XML part must end with its root's closing tag) and counts the
// rows of each worksheet.
#include <cstddef>
#include <string>
#include <vector>

namespace vellora::platform::posix {

// `fd`: the workbook, open for reading. `sheetRows`: the rows written to each worksheet, in the
// order the sheets were added. False with `error` set when the file is not that workbook whole.
bool checkWorkbook(int fd, const std::vector<std::size_t>& sheetRows, std::u16string& error);

}  // namespace vellora::platform::posix
