#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/utf.h"
#include "platform/posix/error_text.h"
#include "platform/posix/file_system_parts.h"
#include "platform/posix/smb_context.h"

namespace vellora::platform::posix {
namespace {

std::uint64_t fileTimeOf(const struct timespec& ts) {
    return fileTimeFromUnix(static_cast<std::int64_t>(ts.tv_sec),
                            static_cast<std::int64_t>(ts.tv_nsec));
}

// A listing of a folder on a share. libsmbclient reads the whole folder when it is opened, so
// passes over it cost no further round trips. It is tied to the calling thread's context.
class SmbListing final : public DirectoryListing {
  public:
    SmbListing(SMBCCTX* ctx, SMBCFILE* dir) : ctx_(ctx), dir_(dir) {
        SmbCall call;
        // The folder's own entry "." carries the server's file id of the folder: the identity
        // that tells a junction leading back up the tree.
        struct stat st;
        auto readdirplus2 = smbc_getFunctionReaddirPlus2(ctx_);
        while (const struct libsmb_file_info* info = readdirplus2(ctx_, dir_, &st)) {
            if (info->name && std::strcmp(info->name, ".") == 0) {
                if (st.st_ino != 0) {
                    id_.volume = static_cast<std::uint64_t>(st.st_dev);
                    id_.file = static_cast<std::uint64_t>(st.st_ino);
                    id_.known = true;
                }
                break;
            }
        }
        rewind();
    }
    ~SmbListing() override {
        SmbCall call;
        smbc_getFunctionClosedir(ctx_)(ctx_, dir_);
    }

    bool next(FindData& e) override {
        SmbCall call;
        struct stat st;
        const struct libsmb_file_info* info = smbc_getFunctionReaddirPlus2(ctx_)(ctx_, dir_, &st);
        if (!info || !info->name) return false;
        e.name = common::fromUtf8(info->name);
        std::uint32_t a = info->attrs;
        if (a == 0) a = attr::kNormal;
        e.attributes = a;
        e.lastWriteTime = fileTimeOf(info->mtime_ts);
        e.lastAccessTime = fileTimeOf(info->atime_ts);
        e.creationTime = (info->btime_ts.tv_sec != 0 || info->btime_ts.tv_nsec != 0)
                             ? fileTimeOf(info->btime_ts)
                             : e.lastWriteTime;
        const std::uint64_t size = (a & attr::kDirectory) ? 0 : info->size;
        e.sizeHigh = static_cast<std::uint32_t>(size >> 32);
        e.sizeLow = static_cast<std::uint32_t>(size);
        e.detailsLoaded = true;
        return true;
    }

    void rewind() override {
        SmbCall call;
        smbc_getFunctionLseekdir(ctx_)(ctx_, dir_, 0);
    }
    void loadDetails(FindData&) override {}
    FileIdentity identity() const override { return id_; }

  private:
    SMBCCTX* ctx_;
    SMBCFILE* dir_;
    FileIdentity id_;
};

class SmbFile final : public InputFile {
  public:
    SmbFile(SMBCCTX* ctx, SMBCFILE* file) : ctx_(ctx), file_(file) {}
    ~SmbFile() override {
        SmbCall call;
        smbc_getFunctionClose(ctx_)(ctx_, file_);
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        SmbCall call;
        ssize_t n = smbc_getFunctionRead(ctx_)(ctx_, file_, buffer, size);
        return n < 0 ? -1 : n;
    }
    bool seekBy(std::int64_t delta) override {
        SmbCall call;
        return smbc_getFunctionLseek(ctx_)(ctx_, file_, static_cast<off_t>(delta), SEEK_CUR) >= 0;
    }
    bool seekTo(std::uint64_t offset) override {
        SmbCall call;
        return smbc_getFunctionLseek(ctx_)(ctx_, file_, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }

  private:
    SMBCCTX* ctx_;
    SMBCFILE* file_;
};

bool listingWorthRetry(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case ENOENT:
        case ENOTDIR:
        case ETIMEDOUT:
            return false;
        default:
            return true;
    }
}

}  // namespace

std::unique_ptr<DirectoryListing> openSmbListing(std::u16string_view folder,
                                                 std::u16string* error) {
    SmbCall call;
    SMBCCTX* ctx = call.context();
    if (!ctx) {
        if (error) *error = errorText(ENOSYS);
        return nullptr;
    }
    std::string url = smbUrl(folder);
    while (url.size() > 6 && url.back() == '/') url.pop_back();
    auto open = [&] { return smbc_getFunctionOpendir(ctx)(ctx, url.c_str()); };
    SMBCFILE* dir = open();
    // A listing lost to a dropped or broken connection is asked for once more over a fresh one:
    // the library does not always say the connection went (a listing cut by the server can come
    // back as an invalid argument or an I/O error), and a lost listing loses a whole subtree.
    // Answers a new connection cannot change, and a server that let the time-out pass, are final.
    if (!dir && listingWorthRetry(errno)) {
        forgetConnections();
        dir = open();
    }
    if (!dir) {
        if (error) *error = errorText(errno);
        return nullptr;
    }
    return std::make_unique<SmbListing>(ctx, dir);
}

std::unique_ptr<InputFile> openSmbFile(std::u16string_view path) {
    SmbCall call;
    SMBCCTX* ctx = call.context();
    if (!ctx) return nullptr;
    std::string url = smbUrl(path);
    SMBCFILE* file = smbc_getFunctionOpen(ctx)(ctx, url.c_str(), O_RDONLY, 0);
    if (!file) return nullptr;
    return std::make_unique<SmbFile>(ctx, file);
}

}  // namespace vellora::platform::posix
