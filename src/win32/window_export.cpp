/*
 * Adapts the core's export commands to the Win32 window. WindowExport answers the ExportView
 * callbacks: it reads rows and column order from the form's full table, asks for target paths
 * through the system save dialog, and reports through message boxes and the wait cursor. Each
 * fullTable call rebuilds the row store in rows_, so the reference handed out stays valid until
 * the next call. Text crosses between char16_t and wchar_t by reinterpreting the buffers, which
 * relies on both being 16-bit units on Windows.
 */
#include "win32/window_export.h"

#include "platform/output_file.h"
#include "platform/workbook_writer.h"
#include "win32/dialogs.h"
#include "win32/form1.h"

namespace vellora::win32 {
namespace {

std::wstring wide(std::u16string_view text) {
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}

// Only the two factories are filled in, and the commands reach files and workbooks through them.
results::ExportServices platformServices() {
    results::ExportServices s;
    s.createOutputFile = platform::createOutputFile;
    s.createWorkbook = platform::createWorkbook;
    return s;
}

std::optional<std::u16string> asPath(const std::optional<std::wstring>& path) {
    if (!path) return std::nullopt;
    return std::u16string(reinterpret_cast<const char16_t*>(path->data()), path->size());
}

}  // namespace

WindowExport::WindowExport(TForm1& form) : form_(form), commands_(platformServices()) {}

WindowExport::~WindowExport() = default;

const results::ExportRows& WindowExport::fullTable() {
    rows_ = std::make_unique<results::MatrixExportRows>(form_.ListView1.rows());
    return *rows_;
}

std::array<int, 5> WindowExport::fullTableColumnOrder() {
    return results::columnOrderOf(form_.ListView1.shownColumns());
}

std::optional<std::u16string> WindowExport::askCsvPath() {
    // An existing file is replaced without a question.
    static constexpr wchar_t kFilter[] = L"Comma-Separated Values file (*.csv)\0*.csv\0";
    // The length sizeof(kFilter)/sizeof(wchar_t) counts every character up to and including the
    // final null, so the dialog sees the list's closing double null.
    return asPath(Dialogs::saveFile(form_.hwnd(), L"Выгрузка в CSV",
                                    {kFilter, sizeof(kFilter) / sizeof(wchar_t)}, L"csv", false));
}

std::optional<std::u16string> WindowExport::askWorkbookPath() {
    static constexpr wchar_t kFilter[] = L"Excel file (*.xlsx)\0*.xlsx\0";
    // Unlike the CSV dialog, the last argument is true here, the same flag the history's save
    // dialog labels confirmOverwrite.
    return asPath(Dialogs::saveFile(form_.hwnd(), L"Выгрузка в XLSX",
                                    {kFilter, sizeof(kFilter) / sizeof(wchar_t)}, L"xlsx", true));
}

void WindowExport::showMessage(std::u16string_view text) {
    Dialogs::information(form_.hwnd(), wide(text));
}

void WindowExport::showError(std::u16string_view text) {
    Dialogs::error(form_.hwnd(), wide(text));
}

// SetCursor returns the cursor it replaced, which is kept so that clearing busy puts it back; with
// none kept, the arrow is used.
void WindowExport::setBusyCursor(bool busy) {
    if (busy)
        cursor_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    else
        SetCursor(cursor_ ? cursor_ : LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace vellora::win32
