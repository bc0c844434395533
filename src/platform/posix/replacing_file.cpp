#include "platform/posix/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/output_file.h"
#include "platform/posix/error_text.h"
#include "platform/utf.h"

namespace vellora::platform {
namespace posix {
namespace {

// Temporary files not yet renamed or removed, kept in fixed storage so that a signal handler can
// remove them without allocating. An export opens one or two at a time.
struct PendingSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
std::array<PendingSlot, 8> pending;

int registerPending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        PendingSlot& slot = pending[i];
        if (slot.used.load()) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        return static_cast<int>(i);
    }
    return -1;  // not removable by a signal handler; still removed on every ordinary path
}

void unregisterPending(int slot) {
    if (slot >= 0) pending[static_cast<std::size_t>(slot)].used.store(false);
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
    static unsigned long long state =
        static_cast<unsigned long long>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(::getpid()) << 32);
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        out.push_back(digits[(state >> 33) % 36]);
    }
    return out;
}

}  // namespace

int ReplacingFile::create(std::u16string_view target, std::u16string& error) {
    discard();
    target_ = localPathToBytes(target);
    if (target_.empty()) {
        error = errorText(ENOENT);
        return -1;
    }
    struct stat st {};
    bool exists = false;
    if (::lstat(target_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The user chose the name a link has: the file it names is the one replaced.
        if (char* real = ::realpath(target_.c_str(), nullptr)) {
            target_ = real;
            std::free(real);
        }
    }
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = errorText(EISDIR);
            return -1;
        }
        exists = true;
    }
    // A hidden name in the same folder, so that the rename stays on one file system; the target's
    // name is kept short enough to leave room for the rest.
    std::string base = nameOf(target_).substr(0, 200);
    const std::string folder = folderOf(target_);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = folder + "/." + base + "." + randomPart() + ".tmp";
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = errorText(errno);
        temp_.clear();
        return -1;
    }
    slot_ = registerPending(temp_);
    if (exists) (void)::fchmod(fd, st.st_mode & 07777);  // a replaced file keeps its permissions
    return fd;
}

bool ReplacingFile::replaceTarget(std::u16string& error) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = errorText(errno);
        discard();
        return false;
    }
    unregisterPending(slot_);
    slot_ = -1;
    temp_.clear();
    return true;
}

void ReplacingFile::discard() noexcept {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    unregisterPending(slot_);
    slot_ = -1;
    temp_.clear();
}

}  // namespace posix

void removePendingOutputFiles() noexcept {
    for (auto& slot : posix::pending)
        if (slot.used.load()) ::unlink(slot.path);
}

}  // namespace vellora::platform
