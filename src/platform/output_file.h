#pragma once
// Files the program writes for the user (exports): written whole or not at all. The bytes go to a
// temporary file in the target's folder, which takes the target's place only once it is complete,
// so a failed or interrupted write never leaves a cut-off file under the chosen name and never
// destroys the file that was there. A symbolic link is followed (the file it names is replaced, the
// link stays). A device or a FIFO (/dev/null, a named pipe, NUL) cannot be replaced and is written
// in place; any other target that is not a file (a folder, a socket) is refused.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vellora::platform {

class OutputFile {
  public:
    virtual ~OutputFile() = default;  // without a commit: the temporary file is removed

    // Appends bytes (buffered). Returns false once writing has failed; error() says why, and
    // later writes do nothing.
    virtual bool write(const void* data, std::size_t size) = 0;
    // Writes out the buffer, makes the file durable and puts it in the target's place. False on
    // failure: the temporary file is removed and the target stays as it was.
    virtual bool commit() = 0;
    // The system's reason for the first failure.
    virtual const std::u16string& error() const = 0;
};

// Opens a temporary file in the folder of `path` (or the device). Null, with `error` set, when the
// folder cannot take one (no such folder, no permission, a full disk) or the target is refused.
std::unique_ptr<OutputFile> createOutputFile(std::u16string_view path, std::u16string& error);

// Removes every temporary file that this process has open for an output file or workbook and not
// yet committed. Async-signal-safe: for a program that must end at once on a signal.
void removePendingOutputFiles() noexcept;

// Whether two paths name the same file, however spelled (links, "./", hard links).
bool sameOutputFile(std::u16string_view a, std::u16string_view b);

}  // namespace vellora::platform
