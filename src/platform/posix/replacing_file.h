#pragma once
// The temporary file behind an output file or a workbook: created beside its target with a name
// of its own, registered so that a signal handler can remove it, and either renamed over the
// target or removed.
#include <string>
#include <string_view>

namespace vellora::platform::posix {

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    // Creates the temporary file in the folder of `target` (a symbolic link is followed, so the
    // file it names is replaced), with the target's permissions when it exists. Returns the open
    // descriptor, or -1 with `error` set.
    int create(std::u16string_view target, std::u16string& error);
    const std::string& temporaryPath() const { return temp_; }
    // Renames the temporary file over the target; false with `error` set (the temporary file is
    // then removed).
    bool replaceTarget(std::u16string& error);
    // Removes the temporary file, if any.
    void discard() noexcept;

  private:
    std::string target_;
    std::string temp_;
    int slot_ = -1;
};

}  // namespace vellora::platform::posix
