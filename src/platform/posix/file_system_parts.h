#pragma once
// The two halves of the POSIX file system: local folders and SMB shares. systemFileSystem() picks
// one per path.
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace vellora::platform::posix {

// Unix time -> file time (100 ns units since 1601-01-01 UTC).
inline std::uint64_t fileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t kEpochDelta = 11'644'473'600;  // seconds from 1601 to 1970
    std::int64_t t = (seconds + kEpochDelta) * 10'000'000 + nanoseconds / 100;
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// open(2) for a path of any length: one longer than the system takes at once is opened a piece at a
// time. -1 with errno on failure.
int openDeep(const std::string& path, int flags);

std::unique_ptr<DirectoryListing> openLocalListing(std::u16string_view folder,
                                                   std::u16string* error = nullptr);

// A local folder a listing holds open: its descriptor, and its status when it was opened.
struct LocalFolder {
    int fd = -1;
    struct stat self {};
};
// The folder behind a local listing; nullptr for any other listing.
const LocalFolder* localFolderOf(const DirectoryListing& listing);
std::unique_ptr<InputFile> openLocalFile(std::u16string_view path);
std::optional<std::u16string> localFullPath(std::u16string_view path);
// The //server/share/... form of an absolute local path that lies on a CIFS mount of the given
// mount table (/proc/self/mountinfo text); nullopt when it lies on none.
std::optional<std::string> cifsShareForm(const std::string& path, const std::string& mountinfo);

// A listing on a share through libsmbclient (the file system tries smb_compound_reads.h first).
std::unique_ptr<DirectoryListing> openSmbListing(std::u16string_view folder,
                                                 std::u16string* error = nullptr);
std::unique_ptr<InputFile> openSmbFile(std::u16string_view path);

}  // namespace vellora::platform::posix
