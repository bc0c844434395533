#pragma once
// The domain's user list ("logon;display name" entries) as the access reader sees it: one look-up.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mutex.h"
#include "platform/text_service.h"

namespace vellora::directory {

class UserLookup {
  public:
    virtual ~UserLookup() = default;
    // The first entry whose lower-cased text contains `probeLowerCased` (the caller lowers it).
    // An empty probe, an empty list or a list that is still loading find nothing.
    virtual std::optional<std::u16string> FindUserEntry(
        std::u16string_view probeLowerCased) const = 0;
    // The first entry whose lower-cased logon name (the text before its first ";") is
    // `logonLowerCased`, whole. A display name stands in for this account only: an entry that
    // merely contains the name (someone's display name holding a group's name) belongs to
    // another account.
    virtual std::optional<std::u16string> findUserEntryByLogon(
        std::u16string_view logonLowerCased) const = 0;
};

// The display-name part of an entry: the text after its first ";", or the whole entry when it
// has none; at most 250 characters either way.
std::u16string displayNamePart(std::u16string_view entry);

inline constexpr std::size_t kDisplayNameLimit = 250;

// The list itself. Empty until the directory query fills it; the entries of a load become
// visible all at once (setEntries), so a look-up sees the list either empty or whole. Look-ups
// may come from any thread.
class UserList final : public UserLookup {
  public:
    explicit UserList(const platform::TextService& text) : text_(text) {}

    void setEntries(std::vector<std::u16string> entries);
    std::vector<std::u16string> entries() const;

    // Index of the first entry that contains the probe, or -1.
    long findUserEntryIndex(std::u16string_view probeLowerCased) const;
    std::optional<std::u16string> FindUserEntry(std::u16string_view probeLowerCased) const override;
    std::optional<std::u16string> findUserEntryByLogon(
        std::u16string_view logonLowerCased) const override;
    // Every entry a typed name can mean, for a person asked for by name: those whose logon or
    // display name is `nameLowerCased` whole; when none is, those that contain it (as the user
    // field finds one). More than one is for the caller to call ambiguous, never to choose from.
    std::vector<std::u16string> entriesNaming(std::u16string_view nameLowerCased) const;

  private:
    struct Loaded;
    std::shared_ptr<const Loaded> loaded() const;
    static long indexIn(const Loaded& loaded, std::u16string_view probe);

    const platform::TextService& text_;
    mutable common::Mutex mutex_;
    std::shared_ptr<const Loaded> loaded_ GUARDED_BY(mutex_);
};

}  // namespace vellora::directory
