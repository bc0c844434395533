// No workbook library is built for Windows here: an export to .xlsx fails with a clear reason and
// leaves no file behind.
#include "platform/workbook_writer.h"

namespace vellora::platform {

std::unique_ptr<WorkbookWriter> createWorkbook(std::u16string_view, std::u16string& error) {
    error = u"workbook export (.xlsx) is not available in this build";
    return nullptr;
}

}  // namespace vellora::platform
