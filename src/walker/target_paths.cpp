/*
 * Builds the list of search targets from path lines and folder texts. ParsePathInfo strips the
 * level prefix and expands the folder, and addTarget merges texts that name one folder into one
 * target, on which the masks of every merged text accumulate. SplitToList turns a separated list
 * into unique trimmed items.
 */
#include "walker/target_paths.h"

#include "common/path_text.h"
#include "platform/file_system.h"
#include "walker/text_util.h"

namespace vellora::walker {

void TTargetPath::addFileMask(std::u16string_view mask) {
    // The first spelling of a mask is kept; later ones that differ only in case are dropped.
    for (const auto& m : fFileMasks)
        if (sameTextIgnoreCase(m, mask)) return;
    fFileMasks.emplace_back(mask);
}

TTargetPath* TTargetPaths::Find(std::u16string_view folder) const {
    const bool smb = common::isSmbPath(folder);
    for (const auto& t : items_) {
        if (smb ? sameTextAsciiCase(t->Folder(), folder) : t->Folder() == folder) return t.get();
    }
    return nullptr;
}

TTargetPath& TTargetPaths::addTarget(std::u16string_view folderInfo, bool recursive, int minLevel,
                                     int maxLevel) {
    // The caller's levels are defaults, which ParsePathInfo replaces from a level prefix.
    auto minL = static_cast<std::uint16_t>(minLevel);
    auto maxL = static_cast<std::uint16_t>(maxLevel);
    std::u16string folder = ParsePathInfo(folderInfo, recursive, minL, maxL, *fs_);
    TTargetPath* target = Find(folder);
    // A folder already listed keeps its place and its masks, but this latest text overwrites its
    // folder spelling, recursion and levels.
    if (!target) {
        items_.push_back(std::make_unique<TTargetPath>());
        target = items_.back().get();
    }
    target->setFolder(std::move(folder));
    target->setRecursive(recursive);
    target->setMinLevel(minL);
    target->setMaxLevel(maxL);
    return *target;
}

TTargetPath& TTargetPaths::AddPath(std::u16string_view pathInfo, bool recursive, int minLevel,
                                   int maxLevel) {
    // The colon is no drive separator here: SMB paths split at their last "\" (or "/" in the //
    // and smb:// spellings), local paths at their last separator ("/"; on Windows "\" or "/").
    // The kind of path shows after its level prefix.
    std::u16string_view bare = pathInfo;
    // The prefix is cut only to judge the kind of path. The split below runs on the whole text, so
    // the prefix stays in folderPart for addTarget to parse.
    if (auto gt = bare.find(u'>'); gt != std::u16string_view::npos)
        bare.remove_prefix(gt + 1);
    else if (auto lt = bare.find(u'<'); lt != std::u16string_view::npos)
        bare.remove_prefix(lt + 1);
    std::u16string trimmed = trim(bare);
    std::size_t cut;
    // A plain path's separator is the system's local one ("\" on Windows).
    const bool localBackslash = common::separatorOf(u"") == u'\\';
    if (common::isSmbPath(trimmed) || localBackslash)
        cut = pathInfo.find_last_of(u"\\/");
    else
        cut = pathInfo.find_last_of(u'/');
    std::u16string_view folderPart =
        cut == std::u16string_view::npos ? std::u16string_view{} : pathInfo.substr(0, cut + 1);
    std::u16string_view namePart =
        cut == std::u16string_view::npos ? pathInfo : pathInfo.substr(cut + 1);
    TTargetPath& target = addTarget(folderPart, recursive, minLevel, maxLevel);
    target.addFileMask(namePart.empty() ? std::u16string_view(u"*.*") : namePart);
    return target;
}

TTargetPath& TTargetPaths::AddFolderAndMasks(std::u16string_view folderInfo,
                                             const std::vector<std::u16string>* fileMasks,
                                             bool recursive, int minLevel, int maxLevel) {
    TTargetPath& target = addTarget(folderInfo, recursive, minLevel, maxLevel);
    if (!fileMasks || fileMasks->empty()) {
        target.addFileMask(u"*.*");
    } else {
        for (const auto& m : *fileMasks) target.addFileMask(m);
    }
    return target;
}

std::u16string ParsePathInfo(std::u16string_view pathInfo, bool& recursive, std::uint16_t& minLevel,
                             std::uint16_t& maxLevel, const platform::FileSystem& fileSystem) {
    std::u16string_view rest = pathInfo;
    // ">" always makes the walk recursive. "2-5" sets both bounds, "3" sets the maximum and zeroes
    // the minimum, and an empty spec keeps the caller's bounds; a side that does not parse keeps
    // its value.
    if (auto gt = rest.find(u'>'); gt != std::u16string_view::npos) {
        std::u16string spec = trim(rest.substr(0, gt));
        rest = rest.substr(gt + 1);
        recursive = true;
        if (!spec.empty()) {
            if (auto dash = spec.find(u'-'); dash != std::u16string::npos) {
                if (auto v = parseInteger(trim(std::u16string_view(spec).substr(0, dash))))
                    minLevel = static_cast<std::uint16_t>(*v);
                if (auto v = parseInteger(trim(std::u16string_view(spec).substr(dash + 1))))
                    maxLevel = static_cast<std::uint16_t>(*v);
            } else {
                if (auto v = parseInteger(spec)) maxLevel = static_cast<std::uint16_t>(*v);
                minLevel = 0;
            }
        }
    } else if (auto lt = rest.find(u'<'); lt != std::u16string_view::npos) {
        rest = rest.substr(lt + 1);
        recursive = false;
    }
    // Without either prefix, the caller's recursion and levels stand unchanged.
    std::u16string path = trim(rest);
    if (auto full = fileSystem.fullPath(path)) path = std::move(*full);
    const char16_t sep = common::separatorOf(path);
    // A path that is still empty becomes just the separator.
    if (path.empty() || path.back() != sep) path.push_back(sep);
    return path;
}

std::vector<std::u16string> SplitToList(std::u16string_view text, char16_t separator) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    for (;;) {
        // Example with ";": "a; B ;;b;c" gives "a", "B", "c"; the blank piece and the repeat "b"
        // are dropped.
        std::size_t end = text.find(separator, start);
        std::u16string piece =
            trim(text.substr(start, end == std::u16string_view::npos ? end : end - start));
        if (!piece.empty()) {
            bool seen = false;
            for (const auto& p : out)
                if (sameTextIgnoreCase(p, piece)) {
                    seen = true;
                    break;
                }
            if (!seen) out.push_back(std::move(piece));
        }
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace vellora::walker
