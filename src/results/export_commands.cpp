/*
 * Runs the two export buttons: each needs rows in the full table and a path from the view, writes
 * through the services' writer, and reports through the view. The CSV export names the file and
 * the system's reason on failure, while the workbook export shows one fixed message.
 */
#include "results/export_commands.h"

#include "results/csv_export.h"
#include "results/workbook_export.h"

namespace vellora::results {

std::u16string csvFailedText(std::u16string_view path, std::u16string_view reason) {
    return u"Не удалось записать файл «" + std::u16string(path) + u"»:\r" + std::u16string(reason);
}

void ExportCommands::exportCsv(ExportView& view) {
    const ExportRows& rows = view.fullTable();
    if (rows.rowCount() == 0) {
        view.showMessage(kNoDataText);
        return;
    }
    const auto path = view.askCsvPath();
    if (!path) return;
    std::u16string error;
    auto file = services_.createOutputFile(*path, error);
    // Commit runs only after every row was written. On failure the reason comes from the file if
    // it was created, else from its creation.
    if (file && writeCsv(*file, rows, view.fullTableColumnOrder()) && file->commit()) {
        view.showMessage(kExportDoneText);
        return;
    }
    // The file under the chosen name is as it was before; the temporary one is gone.
    view.showError(csvFailedText(*path, file ? file->error() : error));
}

void ExportCommands::exportWorkbook(ExportView& view) {
    const ExportRows& rows = view.fullTable();
    if (rows.rowCount() == 0) {
        view.showMessage(kNoDataText);
        return;
    }
    const auto path = view.askWorkbookPath();
    if (!path) return;
    view.setBusyCursor(true);
    std::u16string error;
    bool ok = false;
    if (auto book = services_.createWorkbook(*path, error)) ok = writeWorkbook(*book, rows);
    view.setBusyCursor(false);
    view.showMessage(ok ? kExportDoneText : kWorkbookFailedText);
}

}  // namespace vellora::results
