// Output files on POSIX: a temporary file beside the target, written with write(2), synced and
// renamed over the target.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/output_file.h"
#include "platform/posix/error_text.h"
#include "platform/posix/replacing_file.h"

namespace vellora::platform {
namespace {

class AtomicOutputFile final : public OutputFile {
  public:
    AtomicOutputFile() { buffer_.reserve(kBufferSize); }
    ~AtomicOutputFile() override {
        if (fd_ >= 0) ::close(fd_);
        // file_ removes the temporary file unless it was committed
    }

    bool open(std::u16string_view path) {
        fd_ = file_.create(path, error_);
        return fd_ >= 0;
    }

    bool write(const void* data, std::size_t size) override {
        if (failed_) return false;
        const char* bytes = static_cast<const char*>(data);
        // Large pieces (a writer's own buffer) go straight to the file, without a copy.
        if (buffer_.empty() && size >= kBufferSize / 2) return writeAll(bytes, size);
        if (buffer_.size() + size > kBufferSize) {
            if (!flush()) return false;
            if (size >= kBufferSize / 2) return writeAll(bytes, size);
        }
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return true;
    }

    bool commit() override {
        if (failed_ || fd_ < 0) return false;
        bool ok = flush();
        // Durable before it replaces the target: after a crash the name holds the old file or the
        // whole new one.
        if (ok && ::fsync(fd_) != 0) ok = fail(errno);
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && ok) ok = fail(errno);
        if (!ok) {
            file_.discard();
            return false;
        }
        failed_ = !file_.replaceTarget(error_);  // removes the temporary file when it fails
        return !failed_;
    }

    const std::u16string& error() const override { return error_; }

  private:
    static constexpr std::size_t kBufferSize = 1 << 18;

    bool flush() {
        const bool ok = writeAll(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok;
    }

    bool writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            if (n == 0) return fail(ENOSPC);
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool fail(int error) {
        if (!failed_) error_ = posix::errorText(error);
        failed_ = true;
        return false;
    }

    posix::ReplacingFile file_;
    int fd_ = -1;
    bool failed_ = false;
    std::vector<char> buffer_;
    std::u16string error_;
};

}  // namespace

std::unique_ptr<OutputFile> createOutputFile(std::u16string_view path, std::u16string& error) {
    auto file = std::make_unique<AtomicOutputFile>();
    if (!file->open(path)) {
        error = file->error();
        return nullptr;
    }
    return file;
}

}  // namespace vellora::platform
