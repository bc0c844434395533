#pragma once
// Opening a folder of the matrix in the system's file manager, as both windows check and report
// it: only a folder is handed over (a row pasted in may name a file, which the system would run).
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vellora::view {

inline constexpr std::u16string_view kNotAFullPathText = u"это не полный путь к папке";
inline constexpr std::u16string_view kNotAFolderText = u"это не папка";

// Empty when `path` names a folder `files` can list; else why it cannot be opened as one. A path
// that is neither an SMB path nor `absolute` is refused without being looked up.
std::u16string whyNoFolder(const platform::FileSystem& files, std::u16string_view path,
                           bool absolute);

// The message shown when the folder `shown` (in the system's separators) cannot be opened: one
// sentence, whether or not `why` ends with a full stop.
std::u16string folderNotOpenedText(std::u16string_view shown, std::u16string_view why);

}  // namespace vellora::view
