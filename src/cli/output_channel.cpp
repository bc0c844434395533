/*
 * Keeps whole output units in a fixed buffer and writes them to one descriptor with write(2),
 * ending the process on any write error. append() copies a unit in and publishes its end in
 * committed_; flush() writes from written_ up to committed_ and then resets both; flushCommitted()
 * reads the same two counters, so a signal handler emits only completed units. The transient-line
 * methods flush first, so a progress line appears after the buffered rows and is blanked before
 * the next unit.
 */
#include "cli/output_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vellora::cli {

void endOnOutputError(int error, std::string_view what) {
    if (error != EPIPE) {
        char text[256];
#ifdef _WIN32
        if (strerror_s(text, sizeof text, error) != 0) text[0] = '\0';
        const char* reason = text;
#else
        // The GNU form of strerror_r returns the text, which need not be the buffer passed in.
        const char* reason = strerror_r(error, text, sizeof text);
#endif
        std::string line =
            "vellora-scan: cannot write to " + std::string(what) + ": " + reason + "\n";
        // The result is discarded: the process ends right after either way.
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    }
    // The walk may still run in its thread: nothing is left to tidy that the system does not.
    ::_exit(error == EPIPE ? kExitBrokenPipe : kExitOutputFailed);
}

void OutputChannel::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            endOnOutputError(errno, fd_ == STDOUT_FILENO ? "standard output" : "standard error");
        }
        // endOnOutputError never returns, so here n is never negative.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void OutputChannel::append(std::string_view text) {
    if (transientColumns_ > 0) clearTransient();
    std::size_t used = committed_.load(std::memory_order_relaxed);
    // Example: with 65,000 bytes used and a 1,000-byte unit, 66,000 exceeds 65,536, so the buffer
    // is written out first.
    if (used + text.size() > kCapacity) {
        flush();
        used = 0;
    }
    // After the flush above, a unit larger than the whole buffer goes straight out, still after
    // everything before it.
    if (text.size() > kCapacity) {
        writeAll(text.data(), text.size());
        return;
    }
    std::memcpy(buffer_ + used, text.data(), text.size());
    // The release store makes the copied bytes visible to flushCommitted() before their count.
    committed_.store(used + text.size(), std::memory_order_release);
}

void OutputChannel::flush() {
    const std::size_t end = committed_.load(std::memory_order_acquire);
    std::size_t from = written_.load(std::memory_order_relaxed);
    while (from < end) {
        const ssize_t n = ::write(fd_, buffer_ + from, end - from);
        if (n < 0) {
            if (errno == EINTR) continue;
            endOnOutputError(errno, fd_ == STDOUT_FILENO ? "standard output" : "standard error");
        }
        from += static_cast<std::size_t>(n);
        // Advanced after each partial write, so a handler does not write those bytes again.
        written_.store(from, std::memory_order_release);
    }
    // In this order: a signal arriving in between finds nothing left to write.
    committed_.store(0, std::memory_order_release);
    written_.store(0, std::memory_order_release);
}

void OutputChannel::flushCommitted() noexcept {
    std::size_t from = written_.load(std::memory_order_acquire);
    const std::size_t end = committed_.load(std::memory_order_acquire);
    while (from < end) {
        const ssize_t n = ::write(fd_, buffer_ + from, end - from);
        // A zero-byte write also stops the loop instead of spinning; errors cannot end the process
        // from here.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        from += static_cast<std::size_t>(n);
    }
    written_.store(from, std::memory_order_release);
}

}  // namespace vellora::cli

namespace vellora::cli {

// Blanks with spaces rather than an erase sequence: every terminal and console understands them.
void OutputChannel::showTransient(std::string_view text, std::size_t columns) {
    flush();
    std::string line = "\r";
    line.append(text);
    // Example: after a 40-column line, a 30-column one gets 10 spaces to cover the old tail.
    if (columns < transientColumns_) line.append(transientColumns_ - columns, ' ');
    writeAll(line.data(), line.size());
    transientColumns_ = columns;
}

void OutputChannel::clearTransient() {
    if (transientColumns_ == 0) return;
    flush();
    std::string blank = "\r";
    blank.append(transientColumns_, ' ');
    blank.push_back('\r');
    transientColumns_ = 0;
    writeAll(blank.data(), blank.size());
}

}  // namespace vellora::cli
