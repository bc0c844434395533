#pragma once
// "Выгрузить в CSV" and "Выгрузить в XLSX": the full table, whatever table is visible, to a file
// the user names.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/output_file.h"
#include "platform/workbook_writer.h"
#include "results/export_rows.h"

namespace vellora::results {

// The window as the export buttons see it.
class ExportView {
  public:
    virtual ~ExportView() = default;
    // The full table's rows in table order (the order of the build or of the last sort).
    virtual const ExportRows& fullTable() = 0;
    // The defined column shown at each position of the full table.
    virtual std::array<int, 5> fullTableColumnOrder() = 0;
    // The save dialogs; no value when the user cancels.
    virtual std::optional<std::u16string> askCsvPath() = 0;
    virtual std::optional<std::u16string> askWorkbookPath() = 0;
    virtual void showMessage(std::u16string_view text) = 0;
    // An error the program reports with the system's reason.
    virtual void showError(std::u16string_view text) = 0;
    virtual void setBusyCursor(bool busy) = 0;
};

// Where the files go: the platform's writers (platform::createOutputFile, createWorkbook), or
// fakes in tests.
struct ExportServices {
    std::function<std::unique_ptr<platform::OutputFile>(std::u16string_view, std::u16string&)>
        createOutputFile;
    std::function<std::unique_ptr<platform::WorkbookWriter>(std::u16string_view, std::u16string&)>
        createWorkbook;
};

// The text of the error report when the comma-separated file cannot be written.
std::u16string csvFailedText(std::u16string_view path, std::u16string_view reason);

class ExportCommands {
  public:
    explicit ExportCommands(ExportServices services) : services_(std::move(services)) {}

    void exportCsv(ExportView& view);
    void exportWorkbook(ExportView& view);

  private:
    ExportServices services_;
};

}  // namespace vellora::results
