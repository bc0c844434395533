#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/utf.h"
#include "platform/posix/error_text.h"
#include "platform/posix/file_system_parts.h"
#include "platform/posix/smb_compound_reads.h"
#include "platform/posix/smb_context.h"

namespace vellora::platform::posix {

namespace {

// ---- listing

// Entries come from getdents64 into a buffer of our own: opendir on a descriptor would cost a
// stat and two fcntl calls per folder, and a walk opens every folder once.
struct LinuxDirent {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// The type of the file system a descriptor lies on (statfs's f_type; 0 when it cannot be told),
// asked once per device and thread: a walk meets few devices.
unsigned long fileSystemType(int fd, dev_t device) {
    thread_local dev_t lastDevice = 0;
    thread_local unsigned long lastType = 0;
    thread_local bool known = false;
    if (known && lastDevice == device) return lastType;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0) return 0;
    lastDevice = device;
    lastType = static_cast<unsigned long>(fs.f_type);
    known = true;
    return lastType;
}

// Whether a folder's link count on this file system is 2 plus its subfolders, as find's leaf
// test relies on: a folder with two links then holds none. Only file systems known to keep that
// count are trusted (btrfs gives every folder one link, network and FUSE file systems give what
// the server or the program says).
bool countsSubfolderLinks(unsigned long type) {
    return type == EXT4_SUPER_MAGIC || type == TMPFS_MAGIC || type == XFS_SUPER_MAGIC;
}

// Opens a listing of a folder: `at` (a descriptor, or AT_FDCWD) and `path` as openat takes them.
std::unique_ptr<DirectoryListing> openListingAt(int at, const char* path, int flags,
                                                std::u16string* error);

class LocalListing final : public DirectoryListing {
  public:
    LocalListing(int fd, const struct stat& self) : folder_{fd, self} {
        id_.volume = static_cast<std::uint64_t>(self.st_dev);
        id_.file = static_cast<std::uint64_t>(self.st_ino);
        id_.known = true;
    }
    ~LocalListing() override {
        ::close(folder_.fd);
        if (buffer_) spareBuffer() = std::move(buffer_);
    }

    const LocalFolder& folder() const { return folder_; }

    bool holdsNoSubfolders() const override {
        return S_ISDIR(folder_.self.st_mode) && folder_.self.st_nlink == 2 &&
               countsSubfolderLinks(fileSystemType(folder_.fd, folder_.self.st_dev));
    }

    bool opensEntries() const override { return true; }
    std::unique_ptr<DirectoryListing> openEntry(std::u16string* error) override {
        // The name's own bytes, relative to this folder: no path to build and walk again.
        return openListingAt(folder_.fd, current_, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC,
                             error);
    }

    bool next(FindData& e) override {
        const LinuxDirent* d = nextEntry();
        if (!d) return false;
        current_ = d->name;  // stays in the buffer until the next read into it
        common::localNameToUtf16(d->name, e.name);
        std::uint32_t a = d->name[0] == '.' ? attr::kHidden : 0;
        unsigned char type = d->type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type to a stat call.
            struct stat st;
            if (fstatat(folder_.fd, d->name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
        }
        if (type == DT_DIR) {
            a |= attr::kDirectory;
        } else if (type == DT_LNK) {
            // A link shows as a reparse point and never as a folder, so a walk neither reports
            // nor follows it, as find and getfacl -R do: a link to "/" would walk the system.
            a |= attr::kReparsePoint;
        }
        if (a == 0) a = attr::kNormal;
        e.attributes = a;
        e.creationTime = e.lastAccessTime = e.lastWriteTime = 0;
        e.sizeHigh = e.sizeLow = 0;
        e.detailsLoaded = false;
        return true;
    }

    void rewind() override {
        // A listing that cannot go back to its start ends where it is.
        ended_ = ::lseek(folder_.fd, 0, SEEK_SET) != 0;
        filled_ = at_ = 0;
    }

    void loadDetails(FindData& e) override {
        if (e.detailsLoaded) return;
        e.detailsLoaded = true;
        struct statx sx;
        if (statx(folder_.fd, current_, AT_SYMLINK_NOFOLLOW,
                  STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &sx) == 0) {
            e.lastWriteTime = fileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
            e.lastAccessTime = fileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
            e.creationTime = (sx.stx_mask & STATX_BTIME)
                                 ? fileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                 : e.lastWriteTime;
            setSize(e, S_ISREG(sx.stx_mode) ? sx.stx_size : 0);
            return;
        }
        struct stat st;
        if (fstatat(folder_.fd, current_, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            e.lastWriteTime = fileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
            e.lastAccessTime = fileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
            e.creationTime = e.lastWriteTime;
            setSize(e, S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0);
        }
    }

    FileIdentity identity() const override { return id_; }

  private:
    static void setSize(FindData& e, std::uint64_t size) {
        e.sizeHigh = static_cast<std::uint32_t>(size >> 32);
        e.sizeLow = static_cast<std::uint32_t>(size);
    }

    // The next record, reading more when the buffer is used up; null at the end or on a read
    // error (an entry the system cannot give ends the listing, as readdir ends it).
    const LinuxDirent* nextEntry() {
        if (at_ >= filled_) {
            if (ended_) return nullptr;
            if (!buffer_) buffer_ = takeBuffer();
            long n;
            do {
                n = ::syscall(SYS_getdents64, folder_.fd, buffer_.get(), kBufferSize);
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                ended_ = true;
                return nullptr;
            }
            filled_ = static_cast<std::size_t>(n);
            at_ = 0;
        }
        const auto* d = reinterpret_cast<const LinuxDirent*>(buffer_.get() + at_);
        at_ += d->reclen;
        // The last record of a read carries where the next read starts; ext4 puts its end mark
        // there only once the folder has no more entries (a read cut short, by a full buffer or a
        // signal, carries the next entry's place), so the read that would return nothing is saved.
        if (at_ >= filled_ && d->off == kExt4End &&
            fileSystemType(folder_.fd, folder_.self.st_dev) == EXT4_SUPER_MAGIC)
            ended_ = true;
        return d;
    }

    // A walk opens one listing after another on the same thread: each takes the buffer the last
    // one left, and the allocator is not asked for 32 KiB per folder.
    static std::unique_ptr<char[]>& spareBuffer() {
        thread_local std::unique_ptr<char[]> spare;
        return spare;
    }
    static std::unique_ptr<char[]> takeBuffer() {
        if (auto& spare = spareBuffer()) return std::move(spare);
        return std::make_unique_for_overwrite<char[]>(kBufferSize);
    }

    static constexpr std::size_t kBufferSize = 32 * 1024;
    // ext4's place after the last entry of a hashed folder, for a 64-bit caller.
    static constexpr std::int64_t kExt4End = INT64_MAX;
    LocalFolder folder_;
    std::unique_ptr<char[]> buffer_;
    std::size_t filled_ = 0, at_ = 0;
    bool ended_ = false;
    FileIdentity id_;
    const char* current_ = "";
};

class LocalFile final : public InputFile {
  public:
    explicit LocalFile(int fd) : fd_(fd) {}
    ~LocalFile() override { ::close(fd_); }
    std::int64_t read(void* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }
    bool seekBy(std::int64_t delta) override { return lseek(fd_, delta, SEEK_CUR) >= 0; }
    bool seekTo(std::uint64_t offset) override {
        return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }

  private:
    int fd_;
};

// ---- full paths

// Folds "." and ".." segments and repeated separators of an absolute path, keeping a trailing "/".
std::string normalise(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(std::move(seg));
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out.append("/").append(p);
    if (out.empty()) return "/";
    if (path.back() == '/') out.push_back('/');
    return out;
}

// mountinfo writes space, tab, newline and backslash as octal escapes.
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
        if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            int v = (s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0');
            out.push_back(static_cast<char>(v));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> cifsShareForm(const std::string& path, const std::string& mountinfo) {
    std::istringstream in(mountinfo);
    std::string line, bestMount, bestSource;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superopts
        std::vector<std::string> f;
        std::size_t i = 0;
        while (i < line.size()) {
            std::size_t j = line.find(' ', i);
            if (j == std::string::npos) j = line.size();
            f.push_back(line.substr(i, j - i));
            i = j + 1;
        }
        std::size_t dash = 0;
        for (std::size_t k = 6; k < f.size(); ++k)
            if (f[k] == "-") {
                dash = k;
                break;
            }
        if (dash == 0 || dash + 2 >= f.size()) continue;
        const std::string& type = f[dash + 1];
        if (type != "cifs" && type != "smb3") continue;
        std::string mount = unescapeMountField(f[4]);
        std::string source = unescapeMountField(f[dash + 2]);
        for (char& c : source)
            if (c == '\\') c = '/';
        // A source that names no server cannot be reached over SMB.
        // "\000" decodes to a NUL, which no server name holds.
        if (source.size() < 3 || source[0] != '/' || source[1] != '/' || source[2] == '/' ||
            source.find('\0') != std::string::npos)
            continue;
        bool under = path == mount ||
                     (path.size() > mount.size() && path.compare(0, mount.size(), mount) == 0 &&
                      (mount == "/" || path[mount.size()] == '/'));
        if (under && mount.size() >= bestMount.size()) {
            bestMount = mount;
            bestSource = source;
        }
    }
    if (bestSource.empty()) return std::nullopt;
    while (!bestSource.empty() && bestSource.back() == '/') bestSource.pop_back();
    std::string rest = path.substr(bestMount == "/" ? 0 : bestMount.size());
    return bestSource + rest;
}

namespace {

std::optional<std::string> cifsForm(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return cifsShareForm(path, text.str());
}

}  // namespace

int openDeep(const std::string& path, int flags) {
    if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
    // Too long for one call: open the path a piece at a time, each piece relative to the folder
    // the pieces before it named. Two descriptors at most are open at any time.
    std::size_t start = 0;
    int dir = AT_FDCWD;
    while (true) {
        const bool last = path.size() - start < PATH_MAX;
        std::size_t end = path.size();
        if (!last) {
            end = path.rfind('/', start + PATH_MAX - 1);
            if (end == std::string::npos || end <= start) {
                if (dir != AT_FDCWD) ::close(dir);
                errno = ENAMETOOLONG;  // one name longer than the system allows
                return -1;
            }
        }
        std::string piece = path.substr(start, end - start);
        if (piece.empty()) piece = start == 0 ? "/" : ".";  // the root, or a trailing separator
        const int next =
            ::openat(dir, piece.c_str(), last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (dir != AT_FDCWD) ::close(dir);
        if (next < 0 || last) {
            errno = error;
            return next;
        }
        dir = next;
        start = end + 1;
    }
}

namespace {

std::unique_ptr<DirectoryListing> listingOf(int fd, std::u16string* error) {
    if (fd < 0) {
        if (error) *error = errorText(errno);
        return nullptr;
    }
    struct stat self;
    if (fstat(fd, &self) != 0) {
        const int code = errno;
        ::close(fd);
        if (error) *error = errorText(code);
        return nullptr;
    }
    return std::make_unique<LocalListing>(fd, self);
}

std::unique_ptr<DirectoryListing> openListingAt(int at, const char* path, int flags,
                                                std::u16string* error) {
    return listingOf(::openat(at, path, flags), error);
}

}  // namespace

std::unique_ptr<DirectoryListing> openLocalListing(std::u16string_view folder,
                                                   std::u16string* error) {
    std::string path = common::localPathToBytes(folder);
    if (path.empty()) {
        if (error) *error = errorText(ENOENT);
        return nullptr;
    }
    return listingOf(openDeep(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC), error);
}

const LocalFolder* localFolderOf(const DirectoryListing& listing) {
    const auto* local = dynamic_cast<const LocalListing*>(&listing);
    return local ? &local->folder() : nullptr;
}

std::unique_ptr<InputFile> openLocalFile(std::u16string_view path) {
    std::string p = common::localPathToBytes(path);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LocalFile>(fd);
}

std::optional<std::u16string> localFullPath(std::u16string_view path) {
    if (path.empty()) return std::nullopt;
    std::string p = common::localPathToBytes(path);
    if (p[0] != '/') {
        std::vector<char> cwd(4096);
        while (!getcwd(cwd.data(), cwd.size())) {
            if (errno != ERANGE || cwd.size() > (1u << 20)) return std::nullopt;
            cwd.resize(cwd.size() * 2);
        }
        p = std::string(cwd.data()) + "/" + p;
    }
    p = normalise(p);
    if (auto share = cifsForm(p)) {
        std::u16string out;
        common::localNameToUtf16(share->c_str(), out);
        return common::toUncForm(out);
    }
    std::u16string out;
    common::localNameToUtf16(p.c_str(), out);
    return out;
}

}  // namespace vellora::platform::posix

namespace vellora::platform {
namespace {

using namespace posix;

class PosixFileSystem final : public FileSystem {
  public:
    std::unique_ptr<DirectoryListing> openListing(std::u16string_view folder,
                                                  std::u16string* error) const override {
        if (!isSmbPath(folder)) return openLocalListing(folder, error);
        std::u16string ended;
        if (auto listing = compoundListing(folder, ended)) return listing;
        if (!ended.empty()) {
            if (error) *error = std::move(ended);
            return nullptr;
        }
        return openSmbListing(folder, error);
    }
    std::optional<std::u16string> fullPath(std::u16string_view path) const override {
        if (isSmbPath(path)) return common::toUncForm(path);
        return localFullPath(path);
    }
    std::unique_ptr<InputFile> openForReading(std::u16string_view path) const override {
        return isSmbPath(path) ? openSmbFile(path) : openLocalFile(path);
    }
};

}  // namespace

void cancelRemoteReads(bool forGood) {
    cancelCompoundReads(forGood);
}

const FileSystem& systemFileSystem() {
    static const PosixFileSystem fs;
    return fs;
}

}  // namespace vellora::platform
