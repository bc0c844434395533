#include "directory/user_list.h"

#include <algorithm>
#include <unordered_map>

namespace vellora::directory {

// The entries, and their lower-cased texts made once per load (the list does not change
// afterwards) and kept end to end, each followed by a NUL, so that a look-up is one search through
// one text instead of one per entry. A probe without a NUL can only match inside one entry.
// Accounts repeat from folder to folder, so each probe's answer is kept too.
struct TUserList::Loaded {
    std::vector<std::u16string> entries;
    std::u16string lowered;
    std::vector<std::size_t> starts;  // where each entry begins in `lowered`

    mutable std::mutex memoMutex;
    mutable std::unordered_map<std::u16string, long> memo;
    static constexpr std::size_t kMemoLimit = 4096;

    long find(std::u16string_view probe) const {
        if (probe.find(u'\0') == std::u16string_view::npos) {
            std::size_t at = lowered.find(probe);
            if (at == std::u16string::npos) return -1;
            auto next = std::upper_bound(starts.begin(), starts.end(), at);
            return static_cast<long>(next - starts.begin()) - 1;
        }
        // A probe holding the separator: entry by entry.
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 1 : lowered.size() - 1;
            if (std::u16string_view(lowered).substr(starts[i], end - starts[i]).find(probe) !=
                std::u16string_view::npos)
                return static_cast<long>(i);
        }
        return -1;
    }
};

std::u16string DisplayNamePart(std::u16string_view entry) {
    std::size_t semi = entry.find(u';');
    std::u16string_view part = semi == std::u16string_view::npos ? entry : entry.substr(semi + 1);
    return std::u16string(part.substr(0, kDisplayNameLimit));
}

void TUserList::setEntries(std::vector<std::u16string> entries) {
    auto loaded = std::make_shared<Loaded>();
    std::size_t total = 0;
    for (const auto& e : entries) total += e.size() + 1;
    loaded->lowered.reserve(total);
    loaded->starts.reserve(entries.size());
    for (const auto& e : entries) {
        loaded->starts.push_back(loaded->lowered.size());
        loaded->lowered += text_.lower(e);
        loaded->lowered.push_back(u'\0');
    }
    loaded->entries = std::move(entries);
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = std::move(loaded);
}

std::shared_ptr<const TUserList::Loaded> TUserList::loaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return loaded_;
}

std::vector<std::u16string> TUserList::entries() const {
    auto l = loaded();
    return l ? l->entries : std::vector<std::u16string>{};
}

long TUserList::indexIn(const Loaded& l, std::u16string_view probe) {
    if (probe.empty() || l.entries.empty()) return -1;
    std::u16string key(probe);
    {
        std::lock_guard<std::mutex> lock(l.memoMutex);
        auto it = l.memo.find(key);
        if (it != l.memo.end()) return it->second;
    }
    long index = l.find(probe);
    std::lock_guard<std::mutex> lock(l.memoMutex);
    if (l.memo.size() >= Loaded::kMemoLimit) l.memo.clear();
    l.memo.emplace(std::move(key), index);
    return index;
}

long TUserList::FindUserEntryIndex(std::u16string_view probe) const {
    auto l = loaded();
    return l ? indexIn(*l, probe) : -1;
}

std::optional<std::u16string> TUserList::FindUserEntry(std::u16string_view probe) const {
    auto l = loaded();
    if (!l) return std::nullopt;
    long i = indexIn(*l, probe);
    if (i < 0) return std::nullopt;
    return l->entries[static_cast<std::size_t>(i)];
}

}  // namespace vellora::directory
