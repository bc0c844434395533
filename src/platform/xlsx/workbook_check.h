#pragma once
// A finished workbook read back before it takes the target's name. libxlsxwriter does not check
// its writes to its own temporary files, so a full disk can give a zip that looks finished yet
// holds empty or cut-off parts. This reads the zip's central directory, inflates every member
// (its size and CRC must match, an XML part must end with its root's closing tag) and counts the
// rows of each worksheet. The same on every system: only reading the file is the system's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform::xlsx {

// Random access to the finished file.
class FileBytes {
  public:
    virtual ~FileBytes() = default;
    // The file's size in bytes; false with `error` set (the system's reason).
    virtual bool size(std::uint64_t& bytes, std::u16string& error) = 0;
    // Up to `size` bytes from `at` into `into`: how many were read (0 past the end), or -1 with
    // `error` set.
    virtual std::int64_t readAt(std::uint64_t at, void* into, std::size_t size,
                                std::u16string& error) = 0;
};

// Each inflated piece of each part, in order, for a reader that wants the content too.
using PartContent = std::function<void(const std::string& part, std::string_view bytes)>;

// `sheetRows`: the rows written to each worksheet, in the order the sheets were added. False with
// `error` set when the file is not that workbook whole.
bool checkWorkbook(FileBytes& file, const std::vector<std::size_t>& sheetRows,
                   std::u16string& error, const PartContent& seen = {});

}  // namespace vellora::platform::xlsx
