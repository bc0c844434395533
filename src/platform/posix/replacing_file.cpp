#include "platform/posix/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/staged_output.h"
#include "common/utf.h"
#include "platform/output_file.h"
#include "platform/posix/error_text.h"

namespace vellora::platform {
namespace posix {
namespace {

// Named staging files not yet renamed or removed, for a signal handler: only where the file
// system has no unnamed files (or for the moment between naming one and renaming it).
common::PendingPaths<char, PATH_MAX> pending;

std::atomic<bool> namedOnly{false};

int registerPending(const std::string& path) {
    return pending.add(path);
}

void unregisterPending(int slot) {
    pending.remove(slot);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomPart() {
    static std::atomic<unsigned long long> state{
        static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(::getpid()) << 32)};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned long long s = state.fetch_add(0x9E3779B97F4A7C15ULL);
    std::string out;
    for (int i = 0; i < 8; ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        out.push_back(digits[(s >> 33) % 36]);
    }
    return out;
}

// Follows the links a path's last component goes through, to the name of the file they end at
// (which need not exist yet). 0 or an errno value.
int followLinks(std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= sizeof link) return ENAMETOOLONG;
        std::string next(link, static_cast<std::size_t>(n));
        if (next.empty()) return ENOENT;
        path = next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
    return ELOOP;
}

}  // namespace

int ReplacingFile::create(std::u16string_view target, std::u16string& error, bool alwaysStage) {
    discard();
    const std::string named = common::localPathToBytes(target);
    if (named.empty()) {
        error = errorText(ENOENT);
        return -1;
    }
    struct stat st {};
    bool exists = false;
    if (::stat(named.c_str(), &st) == 0) {  // through any links
        exists = true;
        if (S_ISDIR(st.st_mode)) {
            error = errorText(EISDIR);
            return -1;
        }
        if (!S_ISREG(st.st_mode)) {
            if (!S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISFIFO(st.st_mode)) {
                error = u"not a regular file, a device or a FIFO";
                return -1;
            }
            // Opened by the name given, so that /dev/stdout reaches whatever it stands for. A
            // FIFO's open waits for its reader, as a shell's redirection does.
            directFd_ = ::open(named.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (directFd_ < 0) {
                error = errorText(errno);
                return -1;
            }
            target_ = named;
            if (!alwaysStage) return directFd_;
            // Staged where temporary files go: the device's folder is no place for them.
            const char* tmp = std::getenv("TMPDIR");
            if (!openStaged(tmp && *tmp ? tmp : "/tmp", 0600, error)) {
                discard();
                return -1;
            }
            return stagedFd_;
        }
    }
    // A file the user may not write keeps its protection, as it would against a shell's ">".
    if (exists && ::access(named.c_str(), W_OK) != 0) {
        error = errorText(errno);
        return -1;
    }
    // The user chose the name a link has: the file it names is the one replaced.
    target_ = named;
    if (const int e = followLinks(target_); e != 0) {
        error = errorText(e);
        target_.clear();
        return -1;
    }
    // A replaced file keeps its permissions; a new one gets the umask's.
    if (!openStaged(folderOf(target_), exists ? static_cast<int>(st.st_mode & 07777) : -1, error)) {
        target_.clear();
        return -1;
    }
    return stagedFd_;
}

bool ReplacingFile::openStaged(const std::string& folder, int mode, std::u16string& error) {
    folder_ = folder;
    const mode_t createMode = mode >= 0 ? 0600 : 0666;
    int fd = -1;
    if (!namedOnly.load()) {
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, createMode);
        if (fd >= 0) {
            // Named through /proc, both for linking it in place and for libraries that open
            // files by name; without /proc the named way below is taken.
            std::string name = "/proc/self/fd/" + std::to_string(fd);
            if (::access(name.c_str(), W_OK) == 0) {
                stagedFd_ = fd;
                stagedName_ = std::move(name);
                if (mode >= 0) (void)::fchmod(fd, static_cast<mode_t>(mode));
                return true;
            }
            ::close(fd);
            fd = -1;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = errorText(errno);
            return false;
        }
    }
    // A hidden name in the same folder, so that the rename stays on one file system; the target's
    // name is kept short enough to leave room for the rest.
    const std::string base =
        nameOf(target_.empty() ? std::string("vellora") : target_).substr(0, 200);
    std::string path;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path = folder + "/." + base + "." + randomPart() + ".tmp";
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errorText(errno);
        return false;
    }
    stagedFd_ = fd;
    stagedName_ = path;
    namedPath_ = path;
    slot_ = registerPending(path);
    if (mode >= 0) (void)::fchmod(fd, static_cast<mode_t>(mode));
    return true;
}

bool ReplacingFile::copyToDevice(std::u16string& error) {
    static constexpr std::size_t kChunk = 1 << 18;
    std::string buffer(kChunk, '\0');
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(stagedFd_, buffer.data(), kChunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errorText(errno);
            return false;
        }
        if (n == 0) return true;
        int e = 0;
        if (!writeAll(directFd_, buffer.data(), static_cast<std::size_t>(n), e)) {
            error = errorText(e);
            return false;
        }
        at += n;
    }
}

bool ReplacingFile::replaceTarget(std::u16string& error) {
    const auto failWith = [&](int e) {
        error = errorText(e);
        discard();
        return false;
    };
    if (stagedFd_ < 0) {  // written in place
        const int fd = directFd_;
        directFd_ = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return failWith(errno);
        return fd >= 0;
    }
    if (directFd_ >= 0) {
        if (!copyToDevice(error)) {
            discard();
            return false;
        }
        const int fd = directFd_;
        directFd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) return failWith(errno);
        discard();
        return true;
    }
    // Durable before it replaces the target: after a crash the name holds the old file or the
    // whole new one.
    if (::fsync(stagedFd_) != 0) return failWith(errno);
    const std::string folder = folderOf(target_);
    if (namedPath_.empty()) {
        // An unnamed file cannot be linked over an existing name: it gets a hidden one first and
        // is renamed from there, so the target is replaced in one step.
        const std::string base = nameOf(target_).substr(0, 200);
        std::string path;
        int e = EEXIST;
        for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
            path = folder + "/." + base + "." + randomPart() + ".tmp";
            e = ::linkat(AT_FDCWD, stagedName_.c_str(), AT_FDCWD, path.c_str(),
                         AT_SYMLINK_FOLLOW) == 0
                    ? 0
                    : errno;
        }
        if (e != 0) return failWith(e);
        namedPath_ = path;
        slot_ = registerPending(path);
    }
    const int fd = stagedFd_;
    stagedFd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return failWith(errno);
    if (::rename(namedPath_.c_str(), target_.c_str()) != 0) return failWith(errno);
    unregisterPending(slot_);
    slot_ = -1;
    namedPath_.clear();
    // The new name itself made durable.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    discard();
    return true;
}

void ReplacingFile::discard() noexcept {
    if (!namedPath_.empty()) ::unlink(namedPath_.c_str());
    unregisterPending(slot_);
    slot_ = -1;
    namedPath_.clear();
    stagedName_.clear();
    folder_.clear();
    if (stagedFd_ >= 0) ::close(stagedFd_);
    if (directFd_ >= 0) ::close(directFd_);
    stagedFd_ = directFd_ = -1;
}

namespace {

// A path with its links and its folder's links resolved, as far as the folder exists.
std::string resolved(std::string path) {
    (void)followLinks(path);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..") {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
        return path;
    }
    if (char* real = ::realpath(folderOf(path).c_str(), nullptr)) {
        std::string folder = real;
        std::free(real);
        return (folder == "/" ? "" : folder) + "/" + name;
    }
    return path;
}

}  // namespace

bool sameTarget(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino)
        return true;
    return resolved(a) == resolved(b);
}

bool writeAll(int fd, const char* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void stageInNamedFilesOnly(bool named) {
    namedOnly.store(named);
}

}  // namespace posix

void removePendingOutputFiles() noexcept {
    posix::pending.forEach([](const char* path) { ::unlink(path); });
}

bool sameOutputFile(std::u16string_view a, std::u16string_view b) {
    return posix::sameTarget(common::localPathToBytes(a), common::localPathToBytes(b));
}

}  // namespace vellora::platform
