// Folders and files through the system's directory search and file calls. One code path for local
// folders, mapped drives and \\server\share paths: the system reaches the network itself.
#include "platform/file_system.h"

#include <windows.h>
#include <winnetwk.h>

#include <vector>

#include "common/path_text.h"
#include "platform/windows/win_text.h"

namespace vellora::platform {
namespace {

using windows::errorText;
using windows::narrow16;
using windows::wide;

// Joins FILETIME's two 32-bit halves into one 64-bit count, with the high half shifted up 32 bits;
// for example, high 1 and low 5 give 4294967301.
std::uint64_t fileTime(const FILETIME& t) {
    return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// Copies one search result into the shared entry form. Every field comes from the search itself,
// so the entry is marked as loaded and loadDetails has nothing left to fetch.
void fill(const WIN32_FIND_DATAW& d, FindData& e) {
    e.attributes = d.dwFileAttributes;
    e.creationTime = fileTime(d.ftCreationTime);
    e.lastAccessTime = fileTime(d.ftLastAccessTime);
    e.lastWriteTime = fileTime(d.ftLastWriteTime);
    e.sizeHigh = d.nFileSizeHigh;
    e.sizeLow = d.nFileSizeLow;
    e.name = narrow16(d.cFileName);
    e.detailsLoaded = true;
}

// Lists a folder with FindFirstFileW and FindNextFileW. The first result comes back together with
// the handle, so it is kept in first_ and handed out by the first next(); later calls pull from
// the handle. When start() finds nothing the handle stays invalid, and next() then reports the end
// at once.
class FindListing final : public DirectoryListing {
  public:
    FindListing(std::wstring pattern, FileIdentity id) : pattern_(std::move(pattern)), id_(id) {}
    ~FindListing() override { close(); }

    // ERROR_SUCCESS, or the system's reason when the folder cannot be listed.
    DWORD start() {
        // Closing first lets rewind() restart the search without keeping the previous handle open.
        close();
        handle_ = FindFirstFileW(pattern_.c_str(), &first_);
        if (handle_ != INVALID_HANDLE_VALUE) {
            havePending_ = true;
            return ERROR_SUCCESS;
        }
        // Read at once, before any other system call can overwrite the thread's last error.
        const DWORD error = GetLastError();
        // A folder with no entries at all (a drive's root has no "." or ".."): nothing to list.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS
                                                                             : error;
    }

    // Returns false both at the end of the listing and when FindNextFileW fails for another
    // reason; the two cases are not told apart here.
    bool next(FindData& e) override {
        if (havePending_) {
            havePending_ = false;
            fill(first_, e);
            return true;
        }
        if (handle_ == INVALID_HANDLE_VALUE) return false;
        WIN32_FIND_DATAW d;
        if (!FindNextFileW(handle_, &d)) return false;
        fill(d, e);
        return true;
    }

    // The result of start() is dropped, so a rewind whose new search fails behaves like an empty
    // listing.
    void rewind() override { start(); }
    void loadDetails(FindData& e) override { e.detailsLoaded = true; }  // the search gave them
    FileIdentity identity() const override { return id_; }

  private:
    // Also clears havePending_, so a first result held from the closed search is never handed out
    // after a restart.
    void close() {
        if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        havePending_ = false;
    }

    std::wstring pattern_;
    FileIdentity id_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW first_{};
    bool havePending_ = false;
};

// Reads and seeks through a handle that this object owns and closes when it is destroyed.
class HandleFile final : public InputFile {
  public:
    explicit HandleFile(HANDLE h) : h_(h) {}
    ~HandleFile() override { CloseHandle(h_); }
    std::int64_t read(void* buffer, std::size_t size) override {
        DWORD got = 0;
        // Caps a request at 0x40000000 bytes (1 GiB) so it fits ReadFile's DWORD count; the caller
        // then gets fewer bytes and reads again. A result of -1 means a failed read, and 0 means
        // the end of the file.
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!ReadFile(h_, buffer, want, &got, nullptr)) return -1;
        return got;
    }
    // Moves relative to the current position; returns false when the system refuses the move.
    bool seekBy(std::int64_t delta) override {
        LARGE_INTEGER d;
        d.QuadPart = delta;
        return SetFilePointerEx(h_, d, nullptr, FILE_CURRENT) != 0;
    }
    bool seekTo(std::uint64_t offset) override {
        LARGE_INTEGER d;
        d.QuadPart = static_cast<LONGLONG>(offset);
        return SetFilePointerEx(h_, d, nullptr, FILE_BEGIN) != 0;
    }

  private:
    HANDLE h_;
};

// The volume and file index of a folder, for telling a link back to an ancestor.
FileIdentity identityOf(const std::wstring& folder) {
    // Stays unknown when the folder cannot be opened or its information cannot be read.
    FileIdentity id;
    // FILE_FLAG_BACKUP_SEMANTICS lets CreateFileW open a folder. Asking only for attributes and
    // sharing read, write and delete keeps the open from clashing with other programs that use the
    // folder.
    HANDLE h = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.volume = info.dwVolumeSerialNumber;
        id.file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        // A zero index counts as no index, so the identity stays unknown.
        id.known = id.file != 0;
    }
    CloseHandle(h);
    return id;
}

// Paths that common::isSmbPath accepts are rewritten by common::toUncForm before widening; all
// others reach the system as given.
std::wstring systemForm(std::u16string_view path) {
    return wide(common::isSmbPath(path) ? common::toUncForm(path) : std::u16string(path));
}

class WindowsFileSystem final : public FileSystem {
  public:
    std::unique_ptr<DirectoryListing> openListing(std::u16string_view folder,
                                                  std::u16string* error) const override {
        std::wstring path = systemForm(folder);
        // Also keeps pattern.back() below from reading an empty string. An empty path would
        // otherwise become "\*".
        if (path.empty()) {
            if (error) *error = errorText(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        std::wstring pattern = path;
        // For example, "C:\data" becomes "C:\data\*" and "C:\" becomes "C:\*"; the "*" matches
        // every entry in the folder.
        if (pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
        pattern.push_back(L'*');
        // The identity is read from the folder path itself, not from the pattern, before the
        // search starts.
        auto listing = std::make_unique<FindListing>(pattern, identityOf(path));
        if (const DWORD rc = listing->start(); rc != ERROR_SUCCESS) {
            if (error) *error = errorText(rc);
            return nullptr;
        }
        return listing;
    }

    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        if (path.empty()) return std::nullopt;
        // SMB forms go straight to their UNC form and are not resolved by the system.
        if (common::isSmbPath(path)) return common::toUncForm(path);
        const std::wstring in = wide(path);
        std::vector<wchar_t> full(MAX_PATH);
        // GetFullPathNameW returns the length without the terminator when the buffer was big
        // enough, and the size it needs otherwise. For example, a 300-character result in 260
        // units returns 301; the buffer grows to 302, and the next pass returns 300, which is
        // below the size and ends the loop.
        for (;;) {
            const DWORD n =
                GetFullPathNameW(in.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
            if (n == 0) return std::nullopt;
            if (n < full.size()) {
                full.resize(n);
                break;
            }
            full.resize(n + 1);
        }
        std::wstring out(full.begin(), full.end());
        // A path on a mapped network drive becomes the \\server\share path it stands for.
        std::vector<unsigned char> buffer(1024);
        // At most two calls: the first may answer ERROR_MORE_DATA with the size it needs, and the
        // buffer grows to that size. Any other failure keeps the path as GetFullPathNameW gave it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            DWORD size = static_cast<DWORD>(buffer.size());
            const DWORD rc =
                WNetGetUniversalNameW(out.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
            if (rc == ERROR_MORE_DATA) {
                buffer.resize(size);
                continue;
            }
            if (rc == NO_ERROR) {
                const auto* info = reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data());
                if (info->lpUniversalName && *info->lpUniversalName) {
                    std::wstring unc = info->lpUniversalName;
                    // Keeps the input's trailing backslash, as on a drive root such as "Z:\", on
                    // the UNC form too.
                    if (out.back() == L'\\' && unc.back() != L'\\') unc.push_back(L'\\');
                    out = unc;
                }
            }
            break;
        }
        return narrow16(out);
    }

    // Sharing read, write and delete lets a file be read while other programs hold it open.
    // FILE_FLAG_SEQUENTIAL_SCAN tells the system the reads go front to back.
    std::unique_ptr<InputFile> openForReading(std::u16string_view path) const override {
        const std::wstring p = systemForm(path);
        HANDLE h = CreateFileW(p.c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        BY_HANDLE_FILE_INFORMATION info;
        // A handle whose information cannot be read, or that names a folder, is closed and
        // reported as a failed open, so callers get either a file or nothing.
        if (!GetFileInformationByHandle(h, &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            CloseHandle(h);
            return nullptr;
        }
        return std::make_unique<HandleFile>(h);
    }
};

}  // namespace

// The system's SMB client keeps its own time-outs; its waits cannot be ended from here.
void cancelRemoteReads(bool) {}

// One instance serves the whole process. It is built on first use, and the language makes that
// first construction thread-safe.
const FileSystem& systemFileSystem() {
    static const WindowsFileSystem fs;
    return fs;
}

}  // namespace vellora::platform
