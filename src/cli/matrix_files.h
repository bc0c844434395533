#pragma once
// vellora-scan --csv FILE and --xlsx FILE: the built matrix written as the window exports it, as
// rows arrive (in build order), so that a matrix of any size costs no memory. The files take
// their names only when the build has finished; a cancelled build or a failed write leaves what
// was there before.
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "cli/output_channel.h"
#include "platform/output_file.h"
#include "platform/workbook_writer.h"
#include "results/csv_export.h"
#include "results/workbook_export.h"
#include "scan/scan_state.h"

namespace vellora::cli {

// EX_CANTCREAT: an export file cannot be created.
inline constexpr int kExitCannotCreate = 73;

class MatrixFiles {
  public:
    MatrixFiles(const Options& options, OutputChannel& status);
    // Files of another table (the effective-access modes): these captions head them, and rows
    // come through appendTexts.
    MatrixFiles(const Options& options, OutputChannel& status,
                std::span<const std::u16string_view> captions);
    ~MatrixFiles();

    // Starts the files the options name. Returns an exit status when one cannot be started
    // (kExitCannotCreate, with the reason on standard error; kExitUsage when both options name
    // one file), else -1.
    int open();
    // Rows of the build. A write that fails ends the program (status 74, the reason on standard
    // error), leaving the previous files in place.
    void append(const std::vector<scan::MatrixRow>& rows);
    // One row of a table of other captions, a text a column.
    void appendTexts(std::span<const std::u16string> texts);
    // The build finished: the files take their names. Returns an exit status on failure, else -1.
    int commit();
    // The build was cancelled: the files are not written (a line on standard error says so).
    void abandon();

  private:
    [[noreturn]] void writeFailed(const std::u16string& path, const std::u16string& reason);
    void say(const std::u16string& line);

    const Options& options_;
    OutputChannel& status_;
    std::span<const std::u16string_view> captions_;
    std::unique_ptr<platform::OutputFile> csvFile_;
    std::unique_ptr<results::CsvWriter> csv_;
    std::unique_ptr<platform::WorkbookWriter> book_;
    std::unique_ptr<results::WorkbookRowWriter> sheets_;
    std::vector<std::u16string_view> texts_;
};

}  // namespace vellora::cli
