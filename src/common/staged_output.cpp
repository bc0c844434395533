/*
 * Buffers written bytes (up to 1 << 18) before passing them to the backend's writeOut; the first
 * failure sets failed_ and keeps its reason, after which writing stops. commit closes the staged
 * file, then either abandons it or puts it in place.
 */
#include "common/staged_output.h"

#include <utility>

namespace vellora::common {

bool StagedOutput::write(const void* data, std::size_t size) {
    if (failed_ || !open_) return false;
    const char* bytes = static_cast<const char*>(data);
    // Large pieces (a writer's own buffer) go straight to the file, without a copy.
    if (buffer_.empty() && size >= kBufferSize / 2) return writeAll(bytes, size);
    if (buffer_.size() + size > kBufferSize) {
        if (!flush()) return false;
        // With 200000 bytes buffered, a 100000-byte piece overflows 262144, so the buffer is
        // flushed and the piece, under 131072, is buffered after all.
        if (size >= kBufferSize / 2) return writeAll(bytes, size);
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool StagedOutput::commit() {
    if (failed_ || !open_) return false;
    open_ = false;
    bool ok = flush();
    std::u16string reason;
    if (!closeStaged(ok, reason) && ok) ok = fail(std::move(reason));
    if (!ok) {
        abandon();
        return false;
    }
    if (!putInPlace(reason)) return fail(std::move(reason));
    return true;
}

bool StagedOutput::flush() {
    const bool ok = writeAll(buffer_.data(), buffer_.size());
    // The buffer is emptied even when writing failed, so it holds no stale bytes afterwards.
    buffer_.clear();
    return ok;
}

bool StagedOutput::writeAll(const char* data, std::size_t size) {
    if (size == 0) return true;
    std::u16string reason;
    return writeOut(data, size, reason) || fail(std::move(reason));
}

bool StagedOutput::fail(std::u16string reason) {
    if (!failed_) error_ = std::move(reason);
    failed_ = true;
    return false;
}

}  // namespace vellora::common
