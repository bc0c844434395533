#pragma once
#include <windows.h>

#include <memory>

#include "results/export_commands.h"
#include "results/matrix_rows.h"

namespace vellora::win32 {

class TForm1;

// "Выгрузить в CSV" and "Выгрузить в XLSX" in the Win32 window: the core's export commands over
// the full table's row store, with the system's save dialogs.
class WindowExport final : public results::ExportView {
  public:
    explicit WindowExport(TForm1& form);
    ~WindowExport() override;

    void exportCsv() { commands_.exportCsv(*this); }
    void exportWorkbook() { commands_.exportWorkbook(*this); }

    const results::ExportRows& fullTable() override;
    std::array<int, 5> fullTableColumnOrder() override;
    std::optional<std::u16string> askCsvPath() override;
    std::optional<std::u16string> askWorkbookPath() override;
    void showMessage(std::u16string_view text) override;
    void showError(std::u16string_view text) override;
    void setBusyCursor(bool busy) override;

  private:
    TForm1& form_;
    results::ExportCommands commands_;
    std::unique_ptr<results::MatrixExportRows> rows_;
    HCURSOR cursor_ = nullptr;
};

}  // namespace vellora::win32
