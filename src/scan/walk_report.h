#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/folder_security.h"

namespace vellora::scan {

// Closes a folder the walk opened and handed on, and counts it closed: the folders open across
// the walker and the owner stay bounded whoever closes them.
struct OpenFolderRelease {
    std::shared_ptr<std::atomic<std::size_t>> open;
    void operator()(platform::DirectoryListing* listing) const {
        delete listing;
        if (open) open->fetch_sub(1, std::memory_order_relaxed);
    }
};
using OpenFolder = std::unique_ptr<platform::DirectoryListing, OpenFolderRelease>;

// One thing the walk hands on to the owner thread.
struct WalkReport {
    enum class Kind { Folder, Unlisted };
    Kind kind = Kind::Folder;
    std::u16string path;    // a folder, ending in its separator
    std::u16string reason;  // Unlisted: why the walk could not list it
    // Folder: its descriptor, read ahead; absent when the owner is to read it itself.
    std::optional<platform::FolderRead> read;
    // Folder: opened by the walk, its descriptor not read yet; the owner reads it through this
    // opening (no path looked up again) and closes it.
    OpenFolder folder;
};

}  // namespace vellora::scan
