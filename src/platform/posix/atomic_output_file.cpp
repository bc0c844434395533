// Output files on POSIX: a staged file beside the target (see ReplacingFile), written with
// write(2), synced and put in the target's place; a device or a FIFO written directly.
#include "common/staged_output.h"
#include "platform/output_file.h"
#include "platform/posix/error_text.h"
#include "platform/posix/replacing_file.h"

namespace vellora::platform {
namespace {

class AtomicOutputFile final : public OutputFile, private common::StagedOutput {
  public:
    // file_ drops the staged file unless it was committed
    ~AtomicOutputFile() override = default;

    bool open(std::u16string_view path) {
        fd_ = file_.create(path, openError());
        if (fd_ < 0) return false;
        opened();
        return true;
    }

    bool write(const void* data, std::size_t size) override {
        return StagedOutput::write(data, size);
    }
    bool commit() override { return StagedOutput::commit(); }
    const std::u16string& error() const override { return StagedOutput::error(); }

  private:
    bool writeOut(const char* data, std::size_t size, std::u16string& error) override {
        int e = 0;
        if (posix::writeAll(fd_, data, size, e)) return true;
        error = posix::errorText(e);
        return false;
    }
    // The descriptor is file_'s, which syncs it before it replaces the target.
    bool closeStaged(bool, std::u16string&) override {
        fd_ = -1;
        return true;
    }
    bool putInPlace(std::u16string& error) override { return file_.replaceTarget(error); }
    void abandon() noexcept override { file_.discard(); }

    posix::ReplacingFile file_;
    int fd_ = -1;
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
