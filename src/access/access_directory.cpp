/*
 * Turns directory search results into account records and builds the LDAP filters and base DN
 * those searches use. Every search sent through run() goes via accountOf, which reads the value
 * lists in the order of kAccountAttributes, so that list and accountOf must change together.
 * AccessDirectory remembers answers by SID, by account DN for token groups and by group DN for
 * memberships. Failed searches are not remembered, so a later call tries again; accountOfSid also
 * keeps a "no such object" answer.
 */
#include "access/access_directory.h"

#include "common/utf.h"

namespace vellora::access {
namespace {

const std::vector<std::string> kAccountAttributes = {
    "distinguishedName", "objectSid", "sAMAccountName", "displayName", "objectClass"};

std::optional<DirectoryAccount> accountOf(platform::DirectoryValues& v) {
    // Values arrive as one list per requested attribute; a record without a DN or a SID is
    // dropped, while a missing logon or display name only leaves that field empty.
    if (v.size() < 5 || v[0].empty() || v[1].empty()) return std::nullopt;
    // Only the first value of each attribute is read.
    auto sid = sidOfBinary(v[1][0]);
    if (!sid) return std::nullopt;
    DirectoryAccount a;
    a.dn = v[0][0];
    a.sid = std::move(*sid);
    if (!v[2].empty()) a.logon = common::fromUtf8(v[2][0]);
    if (!v[3].empty()) a.display = common::fromUtf8(v[3][0]);
    bool user = false, computer = false;
    for (const auto& c : v[4]) {
        user = user || platform::sameAttributeName(c, "user");
        computer = computer || platform::sameAttributeName(c, "computer");
    }
    // An object whose classes include computer is not a person, even when it also carries user.
    a.person = user && !computer;
    return a;
}

}  // namespace

std::optional<common::Sid> sidOfBinary(std::string_view b) {
    // Layout: a revision byte, a sub-authority count byte, a six-byte big-endian authority, then
    // four little-endian bytes per sub-authority; the length must match the count exactly, so a
    // SID with 5 sub-authorities is 28 bytes.
    if (b.size() < 8) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
    const std::size_t count = byte(1);
    if (b.size() != 8 + 4 * count) return std::nullopt;
    common::Sid sid;
    sid.revision = byte(0);
    sid.authority = 0;
    for (std::size_t i = 2; i < 8; ++i) sid.authority = (sid.authority << 8) | byte(i);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = 8 + 4 * k;
        sid.subAuthorities.push_back(std::uint32_t{byte(at)} | std::uint32_t{byte(at + 1)} << 8 |
                                     std::uint32_t{byte(at + 2)} << 16 |
                                     std::uint32_t{byte(at + 3)} << 24);
    }
    return sid;
}

std::string sidFilterValue(const common::Sid& sid) {
    std::string bytes;
    bytes.push_back(static_cast<char>(sid.revision));
    bytes.push_back(static_cast<char>(sid.subAuthorities.size()));
    // Rebuilds the same binary layout sidOfBinary reads, then writes every byte as \hh, so the
    // filter compares the stored bytes exactly.
    for (int shift = 40; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>((sid.authority >> shift) & 0xFF));
    for (std::uint32_t s : sid.subAuthorities)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((s >> shift) & 0xFF));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        const auto u = static_cast<std::uint8_t>(c);
        out += '\\';
        out += hex[u >> 4];
        out += hex[u & 0xF];
    }
    return out;
}

std::string escapeFilterValue(std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (char c : utf8) {
        const auto u = static_cast<std::uint8_t>(c);
        // Only the five characters RFC 4515 requires are escaped, e.g. "a*" becomes "a\2a"; all
        // other bytes, UTF-8 ones included, pass as they are.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || u == 0) {
            out += '\\';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string baseDnOfDomain(std::u16string_view dnsDomain) {
    std::string domain = common::toUtf8(dnsDomain), out;
    std::size_t start = 0;
    // The <= lets the label after the last dot through: for "a.b" the first pass adds "DC=a" and
    // sets start to 2; the next find fails, "DC=b" is added, and start 4 ends the loop.
    while (start <= domain.size()) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string::npos) dot = domain.size();
        if (!out.empty()) out += ',';
        out += "DC=" + domain.substr(start, dot - start);
        start = dot + 1;
    }
    return out;
}

bool AccessDirectory::run(const platform::DirectorySearch& search,
                          std::vector<DirectoryAccount>& out, std::string& error) {
    // The search is counted before it is sent, so failed searches are counted too.
    ++queries_;
    auto outcome = connection_.search(search, [&](platform::DirectoryValues&& v) {
        if (auto a = accountOf(v)) out.push_back(std::move(*a));
    });
    if (!outcome.ok) error = outcome.error;
    return outcome.ok;
}

std::optional<DirectoryAccount> AccessDirectory::findPerson(std::u16string_view name,
                                                            std::string& error) {
    error.clear();
    const std::string value = escapeFilterValue(common::toUtf8(name));
    platform::DirectorySearch s{{},
                                base_,
                                "(&(objectCategory=person)(objectClass=user)(|(sAMAccountName=" +
                                    value + ")(displayName=" + value + ")))",
                                kAccountAttributes};
    std::vector<DirectoryAccount> found;
    // When a name matches several people only the first is returned; emplace leaves an earlier
    // cached record for the same SID in place.
    if (!run(s, found, error) || found.empty()) return std::nullopt;
    bySid_.emplace(found.front().sid, found.front());
    return found.front();
}

bool AccessDirectory::isGroupName(std::u16string_view name, std::string& error) {
    error.clear();
    const std::string value = escapeFilterValue(common::toUtf8(name));
    platform::DirectorySearch s{
        {}, base_, "(&(objectClass=group)(sAMAccountName=" + value + "))", kAccountAttributes};
    std::vector<DirectoryAccount> found;
    return run(s, found, error) && !found.empty();
}

std::optional<DirectoryAccount> AccessDirectory::accountOfSid(const common::Sid& sid,
                                                              std::string& error) {
    error.clear();
    // A cached empty optional is returned as well, so an unknown SID is searched for only once.
    if (auto it = bySid_.find(sid); it != bySid_.end()) return it->second;
    platform::DirectorySearch s{
        {}, base_, "(objectSid=" + sidFilterValue(sid) + ")", kAccountAttributes};
    std::vector<DirectoryAccount> found;
    if (!run(s, found, error)) return std::nullopt;
    std::optional<DirectoryAccount> result;
    if (!found.empty()) result = found.front();
    bySid_.emplace(sid, result);
    return result;
}

std::optional<std::vector<common::Sid>> AccessDirectory::tokenGroups(
    const DirectoryAccount& account, std::string& error) {
    error.clear();
    if (auto it = tokens_.find(account.dn); it != tokens_.end()) return it->second;
    // Read with a base-only search on the account's own DN; this bypasses run() because the values
    // are SIDs rather than account records, so the query is counted here.
    platform::DirectorySearch s{{}, account.dn, "(objectClass=*)", {"tokenGroups"}};
    s.baseOnly = true;
    ++queries_;
    std::vector<common::Sid> groups;
    auto outcome = connection_.search(s, [&](platform::DirectoryValues&& v) {
        if (v.empty()) return;
        for (const auto& bytes : v[0])
            if (auto sid = sidOfBinary(bytes)) groups.push_back(std::move(*sid));
    });
    if (!outcome.ok) {
        error = outcome.error;
        return std::nullopt;
    }
    tokens_.emplace(account.dn, groups);
    return groups;
}

std::optional<std::vector<DirectoryAccount>> AccessDirectory::peopleIn(
    const DirectoryAccount& group, std::string& error) {
    error.clear();
    if (auto it = people_.find(group.dn); it != people_.end()) return it->second;
    platform::DirectorySearch s{
        {},
        base_,
        "(&(objectCategory=person)(objectClass=user)(memberOf:1.2.840.113556.1.4.1941:=" +
            escapeFilterValue(group.dn) + "))",
        kAccountAttributes};
    std::vector<DirectoryAccount> found;
    if (!run(s, found, error)) return std::nullopt;
    // Each person found is also cached by SID, which saves later accountOfSid searches.
    for (const auto& a : found) bySid_.emplace(a.sid, a);
    people_.emplace(group.dn, found);
    return found;
}

}  // namespace vellora::access
