#pragma once
// The temporary file behind an output file: created beside its target, registered so that an
// interrupt handler can delete it, and either moved over the target or deleted. A device (NUL,
// COM1, a pipe) is written in place, or for writers that must seek and read back, staged in the
// temporary folder and copied to it at the end; a symbolic link is followed, so the file it names
// is replaced and the link stays.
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

    // The open handle of a new temporary file in the folder of `target` (or of the device), or
    // INVALID_HANDLE_VALUE with `error` set. With `alwaysStage` a device gets a temporary file
    // too, in the system's temporary folder.
    HANDLE create(std::u16string_view target, std::u16string& error, bool alwaysStage = false);
    // True when the handle is the device's own.
    bool writesInPlace() const { return device_ != INVALID_HANDLE_VALUE && temp_.empty(); }
    // The temporary file's path (empty for a device), for writers that open it by name.
    const std::wstring& stagedPath() const { return temp_; }
    // Moves the temporary file over the target (or copies it to the device it was staged for);
    // false with `error` set (the file is then deleted). A device's handle is closed.
    bool replaceTarget(std::u16string& error);
    void discard() noexcept;

  private:
    HANDLE createTemp(const std::wstring& folder, const std::wstring& name, std::u16string& error);
    bool copyToDevice(std::u16string& error);

    std::wstring target_;
    std::wstring temp_;
    HANDLE device_ = INVALID_HANDLE_VALUE;  // ours to close only when a file is staged for it
    int slot_ = -1;
};

}  // namespace vellora::platform::windows
