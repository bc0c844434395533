#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::platform {
class FileSystem;
}

namespace vellora::walker {

// One folder to walk, with its masks, recursion and level bounds.
class TTargetPath {
  public:
    const std::u16string& Folder() const { return fFolder; }
    void setFolder(std::u16string folder) { fFolder = std::move(folder); }
    // Never empty once the target was added to a list.
    const std::vector<std::u16string>& FileMasks() const { return fFileMasks; }
    // Adds the mask unless an equal one (ignoring case) is there already.
    void addFileMask(std::u16string_view mask);
    bool recursive() const { return fRecursive; }
    void setRecursive(bool v) { fRecursive = v; }
    std::uint16_t MinLevel() const { return fMinLevel; }
    void setMinLevel(std::uint16_t v) { fMinLevel = v; }
    std::uint16_t MaxLevel() const { return fMaxLevel; }
    void setMaxLevel(std::uint16_t v) { fMaxLevel = v; }

  private:
    std::u16string fFolder;
    std::vector<std::u16string> fFileMasks;
    bool fRecursive = false;
    std::uint16_t fMinLevel = 0;
    std::uint16_t fMaxLevel = 0;
};

// The targets of a search in the order their folders first appeared. Owns its targets. Folders
// are expanded to full paths through the file system given at construction.
class TTargetPaths {
  public:
    explicit TTargetPaths(const platform::FileSystem& fileSystem) : fs_(&fileSystem) {}

    std::size_t count() const { return items_.size(); }
    TTargetPath& operator[](std::size_t i) { return *items_[i]; }
    const TTargetPath& operator[](std::size_t i) const { return *items_[i]; }
    void remove(std::size_t i) { items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i)); }
    void Clear() { items_.clear(); }

    // The first target whose folder equals folder. SMB folders compare ignoring the case of a to z
    // (servers do); local folders compare exactly, as the disk tells "/data/A" from "/data/a".
    TTargetPath* Find(std::u16string_view folder) const;

    // A path line: a folder and an optional mask after its last separator ("/data/" walks
    // /data/ with "*.*", "/data/*.txt" walks /data/ with "*.txt"), with an optional level prefix.
    TTargetPath& AddPath(std::u16string_view pathInfo, bool recursive, int minLevel, int maxLevel);
    // A folder (with an optional level prefix) and the masks to list in it; fileMasks may be null
    // or empty, meaning "*.*".
    TTargetPath& AddFolderAndMasks(std::u16string_view folderInfo,
                                   const std::vector<std::u16string>* fileMasks, bool recursive,
                                   int minLevel, int maxLevel);

  private:
    TTargetPath& addTarget(std::u16string_view folderInfo, bool recursive, int minLevel,
                           int maxLevel);

    const platform::FileSystem* fs_;
    std::vector<std::unique_ptr<TTargetPath>> items_;
};

// Reads the level prefix of a folder text ("2-5>", "3>", ">", "<") into the three settings,
// then returns the rest trimmed, expanded to a full path and ending in its separator.
std::u16string ParsePathInfo(std::u16string_view pathInfo, bool& recursive, std::uint16_t& minLevel,
                             std::uint16_t& maxLevel, const platform::FileSystem& fileSystem);

// Cuts text at every separator, trims each piece and drops empty pieces and repeats (ignoring
// case); keeps the order of first appearance.
std::vector<std::u16string> SplitToList(std::u16string_view text, char16_t separator);

}  // namespace vellora::walker
