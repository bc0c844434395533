/*
 * Keeps the reason for each folder a build failed on and turns it into a row's tooltip, and writes
 * a server's failure line.
 */
#include "view/failure_reasons.h"

#include "scan/access_text.h"

namespace vellora::view {

void FolderFailures::set(std::u16string_view folder, std::u16string_view reason) {
    reasons_.insert_or_assign(std::u16string(folder), std::u16string(reason));
}

std::u16string FolderFailures::reasonOf(const results::MatrixRows& rows, std::size_t row) const {
    if (reasons_.empty() || row >= rows.size()) return {};
    const std::u16string_view object = rows.text(row, 1);
    // Column 1 must hold one of the two error texts; column 0 is the folder key.
    if (object != scan::kErrorText && object != scan::kFolderAccessErrorText) return {};
    const auto it = reasons_.find(std::u16string(rows.text(row, 0)));
    if (it == reasons_.end()) return {};
    // A folder stored with an empty reason still counts as failed and gets the fallback text.
    return it->second.empty() ? std::u16string(kUnknownFolderFailureText) : it->second;
}

std::u16string serverFailureText(std::u16string_view server, std::u16string_view reason) {
    // An empty server name is replaced by a fixed label for this computer.
    std::u16string text = server.empty() ? u"(этот компьютер)" : std::u16string(server);
    text += u": ";
    text += reason;
    return text;
}

}  // namespace vellora::view
