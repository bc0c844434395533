#pragma once
#include <optional>
#include <string>

#include "platform/folder_security.h"

namespace vellora::scan {

// One thing the walk hands on to the owner thread.
struct WalkReport {
    enum class Kind { Folder, Unlisted };
    Kind kind = Kind::Folder;
    std::u16string path;    // a folder, ending in its separator
    std::u16string reason;  // Unlisted: why the walk could not list it
    // Folder: its descriptor, read ahead; absent when the owner is to read it itself.
    std::optional<platform::FolderRead> read;
};

}  // namespace vellora::scan
