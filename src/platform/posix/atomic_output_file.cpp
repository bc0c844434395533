// Output files on POSIX: a staged file beside the target (see ReplacingFile), written with
// write(2), synced and put in the target's place; a device or a FIFO written directly.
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
    // file_ drops the staged file unless it was committed
    ~AtomicOutputFile() override = default;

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
        const bool ok = flush();
        fd_ = -1;  // owned by file_
        if (!ok) {
            file_.discard();
            return false;
        }
        // Synced, then in the target's place; the staged file is dropped when that fails.
        failed_ = !file_.replaceTarget(error_);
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
        int error = 0;
        return posix::writeAll(fd_, data, size, error) || fail(error);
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
