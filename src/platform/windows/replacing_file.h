#pragma once
// The temporary file behind an output file: created beside its target, registered so that an
// interrupt handler can delete it, and either moved over the target or deleted.
#include <windows.h>

#include <string>
#include <string_view>

namespace vellora::platform::windows {

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    // The open handle of a new temporary file in the folder of `target`, or INVALID_HANDLE_VALUE
    // with `error` set.
    HANDLE create(std::u16string_view target, std::u16string& error);
    // Moves the temporary file over the target; false with `error` set (the file is then deleted).
    bool replaceTarget(std::u16string& error);
    void discard() noexcept;

  private:
    std::wstring target_;
    std::wstring temp_;
    int slot_ = -1;
};

}  // namespace vellora::platform::windows
