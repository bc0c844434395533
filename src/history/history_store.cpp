/*
 * Helpers over stored builds: how a root is spelled and compared, which two builds a comparison
 * takes by default, and the texts the history shows for build states and changes. defaultDiffPair
 * compares roots through sameRoots, which compares their rootSpelling.
 */
#include "history/history_store.h"

namespace vellora::history {

std::u16string rootSpelling(std::u16string_view root) {
    std::size_t end = root.size();
    auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
    // Drops trailing separators but never the first character, so "/" stays, and stops at three
    // characters after a drive letter: "C:\\" and "C:\" both give "C:\", "/data/" gives "/data".
    while (end > 1 && separator(root[end - 1]) && !(end == 3 && root[1] == u':'))  // "C:\"
        --end;
    return std::u16string(root.substr(0, end));
}

bool sameRoots(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
    // Roots compare position by position: the same roots listed in another order do not match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (rootSpelling(a[i]) != rootSpelling(b[i])) return false;
    return true;
}

bool defaultDiffPair(const std::vector<BuildInfo>& builds, std::int64_t& oldId,
                     std::int64_t& newId) {
    const BuildInfo* newest = nullptr;
    // Walks from the newest build back: the first finished one is the newer of the pair, the next
    // older finished one with the same roots the older. Other roots and unfinished builds are
    // passed over; on false oldId and newId are left as they were.
    for (auto it = builds.rbegin(); it != builds.rend(); ++it) {
        if (it->state != BuildState::Finished) continue;
        if (!newest) {
            newest = &*it;
        } else if (sameRoots(it->roots, newest->roots)) {
            oldId = it->id;
            newId = newest->id;
            return true;
        }
    }
    return false;
}

std::u16string buildStateText(BuildState state) {
    switch (state) {
        case BuildState::Running:
            return u"не завершена";
        case BuildState::Finished:
            return u"завершена";
        case BuildState::Cancelled:
            return u"отменена";
        case BuildState::Incomplete:
            return u"завершена с пропусками";
    }
    return {};
}

std::u16string changeKindText(ChangeKind kind) {
    switch (kind) {
        case ChangeKind::FolderAppeared:
            return u"папка появилась";
        case ChangeKind::FolderVanished:
            return u"папка исчезла";
        case ChangeKind::Added:
            return u"добавлено";
        case ChangeKind::Removed:
            return u"удалено";
        case ChangeKind::Changed:
            return u"изменено";
    }
    return {};
}

std::vector<std::u16string> changeTexts(const Change& c) {
    std::vector<std::u16string> t{changeKindText(c.kind)};
    const scan::MatrixRow& row = c.kind == ChangeKind::Removed ? c.oldRow : c.newRow;
    if (row.empty()) {
        t.push_back(c.folder);
    } else {
        t.insert(t.end(), row.begin(), row.end());
    }
    if (c.kind == ChangeKind::Changed) {
        // The line is cut or padded to six texts before the old row's texts 2 to 4 follow, so a
        // changed row always gives nine texts, the old ones at 6 to 8.
        t.resize(6);
        for (std::size_t i = 2; i < 5; ++i) t.push_back(i < c.oldRow.size() ? c.oldRow[i] : u"");
    }
    return t;
}

}  // namespace vellora::history
