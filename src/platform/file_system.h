#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vellora::platform {

// Windows file-attribute bits, the vocabulary of every listing whatever the backend.
namespace attr {
inline constexpr std::uint32_t kReadonly = 0x1;
inline constexpr std::uint32_t kHidden = 0x2;
inline constexpr std::uint32_t kSystem = 0x4;
inline constexpr std::uint32_t kDirectory = 0x10;
inline constexpr std::uint32_t kArchive = 0x20;
inline constexpr std::uint32_t kDevice = 0x40;
inline constexpr std::uint32_t kNormal = 0x80;
inline constexpr std::uint32_t kTemporary = 0x100;
inline constexpr std::uint32_t kSparseFile = 0x200;
inline constexpr std::uint32_t kReparsePoint = 0x400;
inline constexpr std::uint32_t kCompressed = 0x800;
inline constexpr std::uint32_t kOffline = 0x1000;
inline constexpr std::uint32_t kNotContentIndexed = 0x2000;
inline constexpr std::uint32_t kEncrypted = 0x4000;
inline constexpr std::uint32_t kVirtual = 0x10000;
}  // namespace attr

// One directory entry in the shape of the Windows find record. Times are file times: 100 ns units
// since 1601-01-01 UTC.
struct FindData {
    std::uint32_t attributes = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t lastAccessTime = 0;
    std::uint64_t lastWriteTime = 0;
    std::uint32_t sizeHigh = 0;
    std::uint32_t sizeLow = 0;
    std::u16string name;
    // Times and size cost one stat call per entry on a local disk, and most entries of a walk are
    // rejected on their attributes alone. A listing may therefore leave times and size at zero and
    // this flag false; DirectoryListing::loadDetails fills them in.
    bool detailsLoaded = true;
};

// Identity of a folder on its volume (device and inode locally, the server's file id on a share).
// Two paths with equal known identities name the same folder.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool known = false;

    bool operator==(const FileIdentity& o) const {
        return known && o.known && volume == o.volume && file == o.file;
    }
};

// An open listing of one folder, the FindFirstFileW/FindNextFileW/FindClose contract: every entry
// of the folder, "." and ".." included, in the order the system keeps them (not sorted). Closing
// is destruction. A listing belongs to the thread that opened it.
class DirectoryListing {
  public:
    virtual ~DirectoryListing() = default;

    // Fills the next entry; false at the end of the listing.
    virtual bool next(FindData& entry) = 0;
    // Starts again at the first entry; the next pass sees the folder as it is now.
    virtual void rewind() = 0;
    // Fills times and size of the entry that next() returned last (nothing to do when
    // entry.detailsLoaded already holds). An entry that vanished keeps zeros.
    virtual void loadDetails(FindData& entry) = 0;
    // The listed folder's own identity (known = false when the backend cannot tell).
    virtual FileIdentity identity() const = 0;

    // True only when the folder is known to hold no subfolders at all (hidden ones included),
    // as the folder was when the listing was opened: a walk after folders alone need not read
    // its entries. False when the backend cannot tell.
    virtual bool holdsNoSubfolders() const { return false; }

    // Whether openEntry works on this listing.
    virtual bool opensEntries() const { return false; }
    // Opens the listing of the entry next() returned last, a folder, through this open folder
    // (its path is not looked up again) and never through a link: what openListing would give for
    // its path. nullptr, with the system's reason in `error` when given, when it cannot be opened.
    virtual std::unique_ptr<DirectoryListing> openEntry(std::u16string* error = nullptr) {
        if (error) *error = u"not supported";
        return nullptr;
    }
};

// A file opened for reading while others may go on reading and writing it.
class InputFile {
  public:
    virtual ~InputFile() = default;
    // Reads up to size bytes; returns the count (0 at the end of the file) or -1 on a read error.
    virtual std::int64_t read(void* buffer, std::size_t size) = 0;
    // Moves the position by delta bytes (negative: back); false on failure.
    virtual bool seekBy(std::int64_t delta) = 0;
    // Moves the position to an absolute offset; false on failure.
    virtual bool seekTo(std::uint64_t offset) = 0;
};

// Folders and files, local ("/" paths) and on SMB servers (\\server\share\dir paths).
// Every member may be called from any thread.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens a listing of folder (with or without its trailing separator). nullptr when the system
    // refuses it (missing, access denied, not a folder, path too long): the caller sees no entries,
    // and `error`, when given, receives the system's reason.
    virtual std::unique_ptr<DirectoryListing> openListing(
        std::u16string_view folder, std::u16string* error = nullptr) const = 0;

    // The full form of a path the user typed: a relative path made absolute against the current
    // directory ("." and ".." segments folded, links left as written), an SMB path in any of its
    // spellings turned into \\server\share\..., and a path that lies on a CIFS mount rewritten to
    // the \\server\share\... form of the share. A trailing separator is kept. nullopt when the
    // path cannot be expanded (the caller then keeps it as typed).
    virtual std::optional<std::u16string> fullPath(std::u16string_view path) const = 0;

    // nullptr when the file cannot be opened.
    virtual std::unique_ptr<InputFile> openForReading(std::u16string_view path) const = 0;
};

// The file system of this operating system. Lives for the whole process.
const FileSystem& systemFileSystem();

// Ends at once every wait on a server that reads of folders are in (for a connection, for an
// answer): those reads fail as cancelled. `forGood`: every later read fails so too (a program
// that is ending); otherwise later reads go on as usual (a window whose build was cancelled). Any
// thread; not from a signal handler.
void cancelRemoteReads(bool forGood);

}  // namespace vellora::platform
