#pragma once
// Where an output file or a workbook goes, and the file it is staged in.
//
// A regular file (or a name not yet taken) is replaced whole: the bytes go to an unnamed file in
// the target's folder (O_TMPFILE), which is synced and linked into the target's place only once
// it is complete, so that a killed process leaves nothing behind. Where the file system has no
// unnamed files, a hidden named file beside the target stands in, registered so that a signal
// handler can remove it. A device or a FIFO is written in place: it cannot be replaced, and its
// reader expects the bytes there. A symbolic link is followed: the file it names is replaced and
// the link stays. Anything else (a folder, a socket) is refused.
#include <string>
#include <string_view>

namespace vellora::platform::posix {

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile() { discard(); }

    // Opens the target for writing. With `alwaysStage` the bytes are staged even for a device or
    // a FIFO (copied there at the end), for writers that must seek and read back. Returns the
    // descriptor to write to (the staged file's, open for reading too, or the device's), or -1
    // with `error` set.
    int create(std::u16string_view target, std::u16string& error, bool alwaysStage = false);
    // True when the bytes go straight to a device or a FIFO.
    bool writesInPlace() const { return stagedFd_ < 0 && directFd_ >= 0; }
    // A name by which another library can open the staged file for writing.
    const std::string& stagedName() const { return stagedName_; }
    int stagedFd() const { return stagedFd_; }
    // The folder the staged file is in: the target's, unless the target is a device.
    const std::string& stagingFolder() const { return folder_; }
    // Puts the written bytes in the target's place: a staged file is synced and takes the
    // target's name (or is copied to the device); a device's descriptor is closed. False with
    // `error` set when that fails: nothing staged is left behind, and a replaced file stays as
    // it was.
    bool replaceTarget(std::u16string& error);
    // Drops what was staged, if anything, and closes every descriptor.
    void discard() noexcept;

  private:
    bool openStaged(const std::string& folder, int mode, std::u16string& error);
    bool copyToDevice(std::u16string& error);

    std::string target_;      // the file that is replaced, links followed
    std::string stagedName_;  // "/proc/self/fd/N" for an unnamed file, else the named file
    std::string namedPath_;   // a named staging file to remove on failure, if any
    std::string folder_;
    int stagedFd_ = -1;
    int directFd_ = -1;
    int slot_ = -1;
};

// Stages every file under a hidden name, as on a file system without unnamed files (a CIFS
// mount): for tests of that way.
void stageInNamedFilesOnly(bool named);

// Writes all of data to fd, again after an interrupted call; false with the error (a write of
// nothing counts as a full disk).
bool writeAll(int fd, const char* data, std::size_t size, int& error);

// Whether two names reach the same file: the same spelling once folders and links are resolved,
// or the same file on disk when both exist.
bool sameTarget(const std::string& a, const std::string& b);

}  // namespace vellora::platform::posix
