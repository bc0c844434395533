#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cli/output_channel.h"

namespace vellora::cli {

// The one line a build shows on a terminal: folders read, rows, the rate and the current folder,
// rewritten in place. Drawn at most ten times a second (a redraw per folder would cost more than
// the folder), erased before any other line is written to the same channel and at the end.
class ProgressLine {
  public:
    // columns: the terminal's width; the line never reaches its last column (no wrap).
    ProgressLine(OutputChannel& status, std::size_t columns);

    void update(std::size_t folders, std::size_t rows, std::u16string_view folder);
    void clear();

  private:
    OutputChannel& status_;
    std::size_t columns_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drawn_ = false;
};

// The progress line's text, at most `columns` characters wide (counted in code points): the
// middle of the folder gives way to "…" when it does not fit.
std::string progressText(std::size_t folders, std::size_t rows, std::size_t perSecond,
                         std::u16string_view folder, std::size_t columns);

// Whether a descriptor (1 standard output, 2 standard error) is a terminal; standard error's
// width (80 when the system does not say).
bool isTerminal(int fd);
std::size_t standardErrorColumns();

}  // namespace vellora::cli
