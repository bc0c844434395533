#include "directory/user_list.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace vellora::directory {

namespace {

// UTF-16 as bytes for the search, unit by unit: one byte below 0x80, two below 0x800, else three
// (as UTF-8 writes a character; a surrogate is written on its own). Every byte says whether it
// starts a unit, so a probe's bytes occur in an entry's bytes exactly where its units occur in
// the entry's units.
void appendSearchBytes(std::string& out, std::u16string_view text) {
    for (char16_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

}  // namespace

// The entries, and their lower-cased texts made once per load (the list does not change
// afterwards) as bytes, end to end, each followed by a NUL; and an index of every three bytes that
// occur in them. An entry that contains a probe contains each of its three-byte pieces, so only
// the entries listed under the probe's rarest piece are searched, in list order, and the first one
// that contains the probe is the answer. Accounts repeat from folder to folder, so each probe's
// answer is kept too.
struct UserList::Loaded {
    std::vector<std::u16string> entries;
    std::string lowered;
    std::vector<std::size_t> starts;  // where each entry begins in `lowered`, then its end

    std::vector<std::uint32_t> pieceKeys;     // sorted
    std::vector<std::uint32_t> pieceOffsets;  // where each key's entries begin in pieceEntries
    std::vector<std::uint32_t> pieceEntries;  // entry numbers, ascending under each key

    // Lower-cased logon name -> its first entry.
    std::unordered_map<std::u16string, std::size_t> byLogon;

    mutable common::Mutex memoMutex;
    mutable std::unordered_map<std::u16string, long> memo GUARDED_BY(memoMutex);
    static constexpr std::size_t kMemoLimit = 4096;

    std::size_t size() const { return starts.empty() ? 0 : starts.size() - 1; }

    std::string_view entryBytes(std::size_t i) const {
        return std::string_view(lowered).substr(starts[i], starts[i + 1] - 1 - starts[i]);
    }

    static std::uint32_t piece(std::string_view bytes, std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2]));
    }

    void buildIndex() {
        std::vector<std::uint64_t> pairs;
        pairs.reserve(lowered.size());
        for (std::size_t i = 0; i < size(); ++i) {
            std::string_view e = entryBytes(i);
            for (std::size_t at = 0; at + 3 <= e.size(); ++at)
                pairs.push_back(std::uint64_t{piece(e, at)} << 32 | i);
        }
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
        pieceEntries.reserve(pairs.size());
        for (std::uint64_t p : pairs) {
            const auto key = static_cast<std::uint32_t>(p >> 32);
            if (pieceKeys.empty() || pieceKeys.back() != key) {
                pieceKeys.push_back(key);
                pieceOffsets.push_back(static_cast<std::uint32_t>(pieceEntries.size()));
            }
            pieceEntries.push_back(static_cast<std::uint32_t>(p & 0xFFFFFFFFu));
        }
        pieceOffsets.push_back(static_cast<std::uint32_t>(pieceEntries.size()));
    }

    long find(std::u16string_view probe) const {
        std::string bytes;
        appendSearchBytes(bytes, probe);
        if (bytes.size() < 3) {
            for (std::size_t i = 0; i < size(); ++i)
                if (entryBytes(i).find(bytes) != std::string_view::npos)
                    return static_cast<long>(i);
            return -1;
        }
        std::size_t first = 0, last = 0;
        bool chosen = false;
        for (std::size_t at = 0; at + 3 <= bytes.size(); ++at) {
            auto key = std::lower_bound(pieceKeys.begin(), pieceKeys.end(), piece(bytes, at));
            if (key == pieceKeys.end() || *key != piece(bytes, at)) return -1;  // in no entry
            const auto k = static_cast<std::size_t>(key - pieceKeys.begin());
            if (!chosen || pieceOffsets[k + 1] - pieceOffsets[k] < last - first) {
                first = pieceOffsets[k];
                last = pieceOffsets[k + 1];
                chosen = true;
            }
        }
        for (std::size_t c = first; c < last; ++c)
            if (entryBytes(pieceEntries[c]).find(bytes) != std::string_view::npos)
                return static_cast<long>(pieceEntries[c]);
        return -1;
    }
};

std::u16string displayNamePart(std::u16string_view entry) {
    std::size_t semi = entry.find(u';');
    std::u16string_view part = semi == std::u16string_view::npos ? entry : entry.substr(semi + 1);
    return std::u16string(part.substr(0, kDisplayNameLimit));
}

void UserList::setEntries(std::vector<std::u16string> entries) {
    auto loaded = std::make_shared<Loaded>();
    std::size_t total = 0;
    for (const auto& e : entries) total += e.size() * 2 + 1;
    loaded->lowered.reserve(total);
    loaded->starts.reserve(entries.size() + 1);
    loaded->byLogon.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::u16string lower = text_.lower(entries[i]);
        loaded->starts.push_back(loaded->lowered.size());
        appendSearchBytes(loaded->lowered, lower);
        loaded->lowered.push_back('\0');
        // A logon name holds no ";", and lower-casing keeps it: the lowered entry's text before
        // its first ";" is the lowered logon name.
        loaded->byLogon.emplace(lower.substr(0, lower.find(u';')), i);
    }
    loaded->starts.push_back(loaded->lowered.size());
    loaded->buildIndex();
    loaded->entries = std::move(entries);
    common::MutexLock lock(mutex_);
    loaded_ = std::move(loaded);
}

std::shared_ptr<const UserList::Loaded> UserList::loaded() const {
    common::MutexLock lock(mutex_);
    return loaded_;
}

std::vector<std::u16string> UserList::entries() const {
    auto l = loaded();
    return l ? l->entries : std::vector<std::u16string>{};
}

long UserList::indexIn(const Loaded& l, std::u16string_view probe) {
    if (probe.empty() || l.entries.empty()) return -1;
    std::u16string key(probe);
    {
        common::MutexLock lock(l.memoMutex);
        auto it = l.memo.find(key);
        if (it != l.memo.end()) return it->second;
    }
    long index = l.find(probe);
    common::MutexLock lock(l.memoMutex);
    if (l.memo.size() >= Loaded::kMemoLimit) l.memo.clear();
    l.memo.emplace(std::move(key), index);
    return index;
}

long UserList::findUserEntryIndex(std::u16string_view probe) const {
    auto l = loaded();
    return l ? indexIn(*l, probe) : -1;
}

std::optional<std::u16string> UserList::FindUserEntry(std::u16string_view probe) const {
    auto l = loaded();
    if (!l) return std::nullopt;
    long i = indexIn(*l, probe);
    if (i < 0) return std::nullopt;
    return l->entries[static_cast<std::size_t>(i)];
}

std::optional<std::u16string> UserList::findUserEntryByLogon(std::u16string_view logon) const {
    auto l = loaded();
    if (!l || logon.empty()) return std::nullopt;
    auto it = l->byLogon.find(std::u16string(logon));
    if (it == l->byLogon.end()) return std::nullopt;
    return l->entries[it->second];
}

std::vector<std::u16string> UserList::entriesNaming(std::u16string_view name) const {
    auto l = loaded();
    std::vector<std::u16string> whole, containing;
    if (!l || name.empty()) return whole;
    std::string bytes;
    appendSearchBytes(bytes, name);
    for (std::size_t i = 0; i < l->size(); ++i) {
        const std::string_view entry = l->entryBytes(i);
        const std::size_t semi = entry.find(';');
        const std::string_view logon = entry.substr(0, semi);
        const std::string_view display =
            semi == std::string_view::npos ? std::string_view() : entry.substr(semi + 1);
        if (logon == bytes || display == bytes)
            whole.push_back(l->entries[i]);
        else if (whole.empty() && entry.find(bytes) != std::string_view::npos)
            containing.push_back(l->entries[i]);
    }
    return whole.empty() ? containing : whole;
}

}  // namespace vellora::directory
