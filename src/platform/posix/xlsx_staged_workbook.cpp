// The system's part of the workbook writer on POSIX: the workbook is staged in an unnamed file
// beside the target (ReplacingFile), which the library opens by its /proc name.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix/error_text.h"
#include "platform/posix/replacing_file.h"
#include "platform/posix/workbook_check.h"
#include "platform/xlsx/staged_workbook.h"
#include "platform/xlsx/workbook_check.h"

namespace vellora::platform {
namespace posix {
namespace {

class DescriptorBytes final : public xlsx::FileBytes {
  public:
    explicit DescriptorBytes(int fd) : fd_(fd) {}

    bool size(std::uint64_t& bytes, std::u16string& error) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error = errorText(errno);
            return false;
        }
        bytes = static_cast<std::uint64_t>(st.st_size);
        return true;
    }

    std::int64_t readAt(std::uint64_t at, void* into, std::size_t size,
                        std::u16string& error) override {
        for (;;) {
            const ssize_t n = ::pread(fd_, into, size, static_cast<off_t>(at));
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            error = errorText(errno);
            return -1;
        }
    }

  private:
    int fd_;
};

}  // namespace

bool checkWorkbook(int fd, const std::vector<std::size_t>& sheetRows, std::u16string& error) {
    DescriptorBytes bytes(fd);
    return xlsx::checkWorkbook(bytes, sheetRows, error);
}

}  // namespace posix

namespace xlsx {

class StagedWorkbook::Impl {
  public:
    posix::ReplacingFile file;
};

StagedWorkbook::StagedWorkbook() : impl_(std::make_unique<Impl>()) {}
StagedWorkbook::~StagedWorkbook() = default;

bool StagedWorkbook::create(std::u16string_view target, std::u16string& error) {
    // Staged even for a device or a FIFO: the library seeks in what it writes.
    return impl_->file.create(target, error, true) >= 0;
}

const std::string& StagedWorkbook::libraryName() const {
    return impl_->file.stagedName();  // for an unnamed file, its /proc name
}

const std::string& StagedWorkbook::libraryTempFolder() const {
    return impl_->file.stagingFolder();
}

bool StagedWorkbook::finish(const std::vector<std::size_t>& sheetRows, std::u16string& error) {
    if (!posix::checkWorkbook(impl_->file.stagedFd(), sheetRows, error)) {
        impl_->file.discard();
        return false;
    }
    return impl_->file.replaceTarget(error);  // synced, then renamed
}

void StagedWorkbook::discard() noexcept {
    impl_->file.discard();
}

void catchStandardError(std::string& said, const std::function<void()>& call) {
    const int saved = ::dup(STDERR_FILENO);
    const int catcher = ::memfd_create("vellora-xlsx-errors", MFD_CLOEXEC);
    const bool caught = saved >= 0 && catcher >= 0 && ::dup2(catcher, STDERR_FILENO) >= 0;
    call();
    if (caught) {
        std::fflush(stderr);
        ::dup2(saved, STDERR_FILENO);
        char buffer[4096];
        const ssize_t n = ::pread(catcher, buffer, sizeof buffer, 0);
        if (n > 0) said.assign(buffer, static_cast<std::size_t>(n));
    }
    if (catcher >= 0) ::close(catcher);
    if (saved >= 0) ::close(saved);
}

}  // namespace xlsx
}  // namespace vellora::platform
