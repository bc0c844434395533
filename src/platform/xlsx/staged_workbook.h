#pragma once
// What the workbook writer needs of the operating system, one implementation per backend: the
// file the library packs the workbook into (staged beside the target, read back whole, and only
// then put in the target's place) and the library's messages on standard error.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform::xlsx {

class StagedWorkbook {
  public:
    StagedWorkbook();
    ~StagedWorkbook();  // drops what is staged
    StagedWorkbook(const StagedWorkbook&) = delete;
    StagedWorkbook& operator=(const StagedWorkbook&) = delete;

    // Stages a new file for `target`; false with `error` set when the target cannot take one.
    bool create(std::u16string_view target, std::u16string& error);
    // The staged file's name as the library's file functions take it.
    const std::string& libraryName() const;
    // A folder for the library's own temporary files (the rows), named the same way: the staged
    // file's, so that a small temporary folder does not cut the workbook and a full disk shows.
    const std::string& libraryTempFolder() const;
    // Reads the packed file back (checkWorkbook with `sheetRows`) and puts it in the target's
    // place, synced. False with `error` set: then nothing staged is left behind.
    bool finish(const std::vector<std::size_t>& sheetRows, std::u16string& error);
    void discard() noexcept;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs `call` with the process's standard error caught in `said`: the library prints its failures
// there (with its internal file names) besides returning a code, and the writer reports them in
// its own words. Only called once no other thread of ours writes to standard error.
void catchStandardError(std::string& said, const std::function<void()>& call);

}  // namespace vellora::platform::xlsx
