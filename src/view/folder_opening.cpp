/*
 * Checks whether a path can be opened as a folder, and builds the message shown when it cannot.
 */
#include "view/folder_opening.h"

#include "common/path_text.h"

namespace vellora::view {

std::u16string whyNoFolder(const platform::FileSystem& files, std::u16string_view path,
                           bool absolute) {
    // A path that is neither SMB nor absolute is refused before any file system call.
    if (!common::isSmbPath(path) && !absolute) return std::u16string(kNotAFullPathText);
    std::u16string error;
    if (files.openListing(path, &error)) return {};
    // When openListing fails without an error text, kNotAFolderText is used.
    return error.empty() ? std::u16string(kNotAFolderText) : error;
}

std::u16string folderNotOpenedText(std::u16string_view shown, std::u16string_view why) {
    std::u16string text = u"Не удалось открыть папку «";
    text += shown;
    text += u"»: ";
    text += why;
    // The system's own reasons may end a sentence already.
    if (text.back() != u'.') text += u".";
    return text;
}

}  // namespace vellora::view
