#include "cli/progress_line.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

#include "cli/row_format.h"
#include "common/utf.h"
#include "scan/access_text.h"

namespace vellora::cli {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// Columns a UTF-8 text takes: one per code point (the names met here are not East Asian wide).
std::size_t columnsOf(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// The first `count` code points of a UTF-8 text, or its last `count` ones.
std::string_view headOf(std::string_view utf8, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == count) break;
    return utf8.substr(0, i);
}
std::string_view tailOf(std::string_view utf8, std::size_t count) {
    return utf8.substr(headOf(utf8, columnsOf(utf8) - count).size());
}

}  // namespace

std::string progressText(std::size_t folders, std::size_t rows, std::size_t perSecond,
                         std::u16string_view folder, std::size_t columns) {
    std::string text = common::toUtf8(scan::kFoldersDonePrefix) + std::to_string(folders) +
                       ", строк: " + std::to_string(rows) + ", " + std::to_string(perSecond) +
                       " папок/с";
    if (columnsOf(text) > columns) return std::string(headOf(text, columns));
    if (folder.empty()) return text;
    // The folder as the status lines write it: no raw control characters on the terminal.
    std::string path;
    appendTsvLine(path, folder);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    const std::string separator = ": ";
    const std::size_t room = columns - columnsOf(text);
    if (room < separator.size() + 5) return text;  // too little for any useful part of a path
    const std::size_t pathRoom = room - separator.size();
    text += separator;
    const std::size_t length = columnsOf(path);
    if (length <= pathRoom) return text + path;
    // The start (server and share) and the end (the folder itself) say the most.
    const std::size_t head = (pathRoom - 1) / 3;
    const std::size_t tail = pathRoom - 1 - head;
    text.append(headOf(path, head));
    text += "…";
    text.append(tailOf(path, tail));
    return text;
}

ProgressLine::ProgressLine(OutputChannel& status, std::size_t columns)
    : status_(status), columns_(columns > 1 ? columns - 1 : 1) {}

void ProgressLine::update(std::size_t folders, std::size_t rows, std::u16string_view folder) {
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = now;
    drawn_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::size_t rate =
        seconds > 0.05 ? static_cast<std::size_t>(static_cast<double>(folders) / seconds) : 0;
    const std::string text = progressText(folders, rows, rate, folder, columns_);
    status_.showTransient(text, columnsOf(text));
}

void ProgressLine::clear() {
    status_.clearTransient();
    drawn_ = false;
}

bool isTerminal(int fd) {
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

std::size_t standardErrorColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize size {};
    if (::ioctl(2, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    if (const char* env = std::getenv("COLUMNS"); env && std::atoi(env) > 0)
        return static_cast<std::size_t>(std::atoi(env));
    return 80;
}

}  // namespace vellora::cli
