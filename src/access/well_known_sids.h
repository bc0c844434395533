#pragma once
// Well-known SIDs the token and the access check need. Standard C++ only.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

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

// The names Windows gives the well-known SIDs a folder's entries name, for a SID that no server
// named: "Everyone", "NT AUTHORITY\SYSTEM", "BUILTIN\Administrators"... Nothing for any other.
inline std::optional<std::u16string> wellKnownName(const common::Sid& sid) {
    struct Known {
        std::uint64_t authority;
        std::vector<std::uint32_t> subs;
        const char16_t* name;
    };
    static const std::vector<Known> known = {
        {1, {0}, u"Everyone"},
        {3, {0}, u"CREATOR OWNER"},
        {3, {1}, u"CREATOR GROUP"},
        {3, {4}, u"OWNER RIGHTS"},
        {5, {2}, u"NT AUTHORITY\\NETWORK"},
        {5, {4}, u"NT AUTHORITY\\INTERACTIVE"},
        {5, {7}, u"NT AUTHORITY\\ANONYMOUS LOGON"},
        {5, {11}, u"NT AUTHORITY\\Authenticated Users"},
        {5, {15}, u"NT AUTHORITY\\This Organization"},
        {5, {18}, u"NT AUTHORITY\\SYSTEM"},
        {5, {19}, u"NT AUTHORITY\\LOCAL SERVICE"},
        {5, {20}, u"NT AUTHORITY\\NETWORK SERVICE"},
        {5, {32, 544}, u"BUILTIN\\Administrators"},
        {5, {32, 545}, u"BUILTIN\\Users"},
        {5, {32, 546}, u"BUILTIN\\Guests"},
        {5, {32, 547}, u"BUILTIN\\Power Users"},
        {5, {32, 548}, u"BUILTIN\\Account Operators"},
        {5, {32, 549}, u"BUILTIN\\Server Operators"},
        {5, {32, 550}, u"BUILTIN\\Print Operators"},
        {5, {32, 551}, u"BUILTIN\\Backup Operators"},
    };
    for (const auto& k : known)
        if (sid.authority == k.authority && sid.subAuthorities == k.subs) return k.name;
    return std::nullopt;
}

}  // namespace vellora::access
