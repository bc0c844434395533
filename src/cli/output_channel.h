#pragma once
#include <atomic>
#include <cstddef>
#include <string_view>

namespace vellora::cli {

// Exit statuses of the command line.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitFinishedWithErrors = 1;
inline constexpr int kExitCancelled = 2;
inline constexpr int kExitServersFailed = 3;
inline constexpr int kExitUsage = 64;
// EX_NOINPUT: the server list file cannot be read.
inline constexpr int kExitNoInput = 66;
inline constexpr int kExitOutputFailed = 74;      // EX_IOERR
inline constexpr int kExitBrokenPipe = 128 + 13;  // what a shell shows for SIGPIPE

// Buffered output to a file descriptor, written with write(2) and checked. Every write error ends
// the program: a closed pipe (the reader went away: `| head`) quietly with status 141, whatever
// the SMB library did to the signal mask; any other error (a full disk, /dev/full) with one line
// on standard error and status 74. Output never goes through stdio, so a child the SMB library
// forks can never write it a second time.
//
// The buffer holds only whole rows: append() takes one row at a time. flushCommitted() may run in
// a signal handler (a second Ctrl+C): it writes what is buffered and nothing else.
class OutputChannel {
  public:
    explicit OutputChannel(int fd) : fd_(fd) {}
    OutputChannel(const OutputChannel&) = delete;
    OutputChannel& operator=(const OutputChannel&) = delete;

    // One whole unit (a row, a status line). Written at once when it does not fit the buffer.
    void append(std::string_view text);
    // Writes out everything buffered.
    void flush();
    // Async-signal-safe: writes out the whole units buffered so far, ignoring errors.
    void flushCommitted() noexcept;

    // A line without its line break that the next one overwrites (a terminal's progress line):
    // written at once, after everything buffered. `columns` is its width on the terminal. The
    // next unit appended, or clearTransient(), first blanks it, so no line runs into it.
    void showTransient(std::string_view text, std::size_t columns);
    void clearTransient();

  private:
    void writeAll(const char* data, std::size_t size);

    static constexpr std::size_t kCapacity = 1 << 16;
    int fd_;
    std::size_t transientColumns_ = 0;  // width of the transient line shown; 0: none
    char buffer_[kCapacity];
    std::atomic<std::size_t> committed_{0};  // bytes of whole units in the buffer
    std::atomic<std::size_t> written_{0};    // of those, bytes already written out
};

// Names the output that failed in the message of status 74 ("standard output").
[[noreturn]] void endOnOutputError(int error, std::string_view what);

}  // namespace vellora::cli
