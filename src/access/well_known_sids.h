#pragma once
// Well-known SIDs the token and the access check need. Standard C++ only.
#include <cstdint>
#include <initializer_list>

#include "common/sid.h"

namespace vellora::access {

inline common::Sid makeSid(std::uint64_t authority, std::initializer_list<std::uint32_t> subs) {
    return common::Sid{1, authority, std::vector<std::uint32_t>(subs)};
}

inline const common::Sid kEveryoneSid = makeSid(1, {0});
inline const common::Sid kCreatorOwnerSid = makeSid(3, {0});
inline const common::Sid kOwnerRightsSid = makeSid(3, {4});
inline const common::Sid kNetworkSid = makeSid(5, {2});
inline const common::Sid kAuthenticatedUsersSid = makeSid(5, {11});
inline const common::Sid kThisOrganizationSid = makeSid(5, {15});
inline const common::Sid kBuiltinUsersSid = makeSid(5, {32, 545});

// The groups every network logon of a domain account carries besides its own.
inline std::vector<common::Sid> networkLogonSids() {
    return {kEveryoneSid, kNetworkSid, kAuthenticatedUsersSid, kThisOrganizationSid};
}

// Relative ids of the domain's groups so large that listing their members helps nobody.
inline constexpr std::uint32_t kDomainUsersRid = 513;
inline constexpr std::uint32_t kDomainComputersRid = 515;

// Groups named as such rather than expanded: everyone, every signed-in account, every
// domain user or computer, and BUILTIN\Users (which holds Domain Users).
inline bool isLargeWellKnownGroup(const common::Sid& sid) {
    if (sid == kEveryoneSid || sid == kAuthenticatedUsersSid || sid == kNetworkSid ||
        sid == kThisOrganizationSid || sid == kBuiltinUsersSid)
        return true;
    const auto& s = sid.subAuthorities;
    return sid.authority == 5 && s.size() == 5 && s[0] == 21 &&
           (s[4] == kDomainUsersRid || s[4] == kDomainComputersRid);
}

}  // namespace vellora::access
