#include "directory/user_list.h"

namespace vellora::directory {

std::u16string DisplayNamePart(std::u16string_view entry) {
    std::size_t semi = entry.find(u';');
    std::u16string_view part = semi == std::u16string_view::npos ? entry : entry.substr(semi + 1);
    return std::u16string(part.substr(0, kDisplayNameLimit));
}

void TUserList::setEntries(std::vector<std::u16string> entries) {
    std::vector<std::u16string> lowered;
    lowered.reserve(entries.size());
    for (const auto& e : entries) lowered.push_back(text_.lower(e));
    entries_ = std::move(entries);
    lowered_ = std::move(lowered);
}

long TUserList::FindUserEntryIndex(std::u16string_view probe) const {
    if (probe.empty()) return -1;
    for (std::size_t i = 0; i < lowered_.size(); ++i) {
        if (lowered_[i].find(probe) != std::u16string::npos) return static_cast<long>(i);
    }
    return -1;
}

std::optional<std::u16string> TUserList::FindUserEntry(std::u16string_view probe) const {
    long i = FindUserEntryIndex(probe);
    if (i < 0) return std::nullopt;
    return entries_[static_cast<std::size_t>(i)];
}

}  // namespace vellora::directory
