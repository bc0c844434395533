/*
 * Supplies the export commands with what they need from the window: the rows of ListView1, the
 * header's column order, save paths from a dialog, messages, and the busy cursor. ExportCommands
 * drives each export and calls back into these methods. The file and workbook creators it writes
 * through come from the platform.
 */
#include "app/window_export.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>

#include "app/form1.h"
#include "app/messages.h"
#include "app/result_table.h"

namespace vellora::app {

namespace {

// The commands write through these platform functions, handed over as values.
results::ExportServices platformServices() {
    results::ExportServices s;
    s.createOutputFile = platform::createOutputFile;
    s.createWorkbook = platform::createWorkbook;
    return s;
}

// The save dialog: opens in the current directory; a name typed without an extension gets the
// default one.
std::optional<std::u16string> askPath(QWidget* parent, const QString& title, const QString& filter,
                                      const QString& extension, bool confirmOverwrite) {
    const QString path =
        Messages::saveFile(parent, title, filter, QDir::currentPath(), extension, confirmOverwrite);
    // An empty path means the dialog was dismissed, and is reported as no path.
    if (path.isEmpty()) return std::nullopt;
    // Paths go out with the platform's native separators.
    return QDir::toNativeSeparators(path).toStdU16String();
}

}  // namespace

WindowExport::WindowExport(TForm1& form) : form_(form), commands_(platformServices()) {}

WindowExport::~WindowExport() = default;

const results::ExportRows& WindowExport::fullTable() {
    // Each call takes a fresh snapshot of the table's rows and keeps it in rows_. The returned
    // reference stays valid until the next call or until this object is destroyed.
    rows_ = std::make_unique<results::MatrixExportRows>(form_.ListView1->matrix()->rows());
    return *rows_;
}

std::array<int, 5> WindowExport::fullTableColumnOrder() {
    const QHeaderView* header = form_.ListView1->horizontalHeader();
    std::array<int, 5> shown{};
    // For each of the five visual positions, this records the logical column shown there. With no
    // column moved, it gives 0, 1, 2, 3, 4.
    for (int visual = 0; visual < 5; ++visual) shown[visual] = header->logicalIndex(visual);
    return results::columnOrderOf(shown);
}

std::optional<std::u16string> WindowExport::askCsvPath() {
    return askPath(&form_, QStringLiteral("Выгрузка в CSV"),
                   QStringLiteral("Comma-Separated Values file (*.csv)"), QStringLiteral("csv"),
                   false);  // an existing file is replaced without a question
}

std::optional<std::u16string> WindowExport::askWorkbookPath() {
    return askPath(&form_, QStringLiteral("Выгрузка в XLSX"), QStringLiteral("Excel file (*.xlsx)"),
                   QStringLiteral("xlsx"), true);
}

void WindowExport::showMessage(std::u16string_view text) {
    Messages::information(&form_, QString::fromStdU16String(std::u16string(text)));
}

void WindowExport::showError(std::u16string_view text) {
    Messages::error(&form_, QString::fromStdU16String(std::u16string(text)));
}

void WindowExport::setBusyCursor(bool busy) {
    // Qt's override cursors stack, and each restore removes one, so every true needs a matching
    // false.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

}  // namespace vellora::app
