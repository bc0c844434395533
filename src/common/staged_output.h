#pragma once
// What both backends' output files do alike: the bytes are buffered and written to a staged file
// (or straight to a device), the first failure ends the writing and is kept as its reason, and
// only commit() puts what was written in the target's place; a file not committed is dropped. The
// staging, the writes and the replacement are the backend's system calls.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::common {

class StagedOutput {
  public:
    StagedOutput() { buffer_.reserve(kBufferSize); }
    virtual ~StagedOutput() = default;
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Appends bytes (buffered); false once writing has failed.
    bool write(const void* data, std::size_t size);
    // Writes out the buffer, then has the backend close and replace; false on failure, when
    // nothing staged is left.
    bool commit();
    // The system's reason for the first failure (or for a failed open).
    const std::u16string& error() const { return error_; }

  protected:
    // The backend's open succeeded: writing may begin.
    void opened() { open_ = true; }
    // Why the backend's open failed.
    std::u16string& openError() { return error_; }

    // Writes all of `data` to the staged file or the device; false with the system's reason.
    virtual bool writeOut(const char* data, std::size_t size, std::u16string& error) = 0;
    // Everything is written (`durable`: without a failure, so it is to be made durable): the
    // staged file or device is closed. False with the reason when that fails.
    virtual bool closeStaged(bool durable, std::u16string& error) = 0;
    // The closed staged file takes the target's place; false with the reason when it cannot (the
    // staged file is then dropped and the target stays as it was).
    virtual bool putInPlace(std::u16string& error) = 0;
    // Drops what was staged.
    virtual void abandon() noexcept = 0;

  private:
    static constexpr std::size_t kBufferSize = 1 << 18;

    bool flush();
    bool writeAll(const char* data, std::size_t size);
    bool fail(std::u16string reason);

    bool open_ = false;
    bool failed_ = false;
    std::vector<char> buffer_;
    std::u16string error_;
};

// Names of staged files not yet put in place or removed, in fixed storage, so that a signal or
// console handler can remove them without allocating. An export has one or two at a time.
template <typename Char, std::size_t MaxLength>
class PendingPaths {
  public:
    // A slot number to remove() it by, or -1 (no room, or too long a name): such a file is not
    // removable by a handler, but still removed on every ordinary path.
    int add(std::basic_string_view<Char> path) noexcept {
        if (path.size() >= MaxLength) return -1;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            Slot& slot = slots_[i];
            bool expected = false;
            if (!slot.claimed.compare_exchange_strong(expected, true)) continue;
            path.copy(slot.path, path.size());
            slot.path[path.size()] = Char();
            slot.used.store(true);
            return static_cast<int>(i);
        }
        return -1;
    }
    void remove(int slot) noexcept {
        if (slot < 0) return;
        slots_[static_cast<std::size_t>(slot)].used.store(false);
        slots_[static_cast<std::size_t>(slot)].claimed.store(false);
    }
    // Async-signal-safe: `fn` gets each complete name.
    template <typename F>
    void forEach(F&& fn) const noexcept {
        for (const Slot& slot : slots_)
            if (slot.used.load()) fn(slot.path);
    }

  private:
    struct Slot {
        std::atomic<bool> claimed{false};  // taken by a thread, path being written
        std::atomic<bool> used{false};     // path complete: a handler may remove it
        Char path[MaxLength];
    };
    std::array<Slot, 8> slots_;
};

}  // namespace vellora::common
