#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "results/export_commands.h"
#include "results/matrix_rows.h"

namespace vellora::app {

class TForm1;

// "Выгрузить в CSV" and "Выгрузить в XLSX": the full table ListView1, whatever table is
// visible, in its current row order; the CSV in its columns' displayed order.
class WindowExport final : public results::ExportView {
  public:
    explicit WindowExport(TForm1& form);
    ~WindowExport() override;

    void exportCsv() { commands_.exportCsv(*this); }
    void exportWorkbook() { commands_.exportWorkbook(*this); }

    // ExportView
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
};

}  // namespace vellora::app
