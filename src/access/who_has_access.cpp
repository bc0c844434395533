#include "access/who_has_access.h"

#include <algorithm>

#include "access/access_words.h"
#include "access/well_known_sids.h"
#include "common/utf.h"
#include "scan/access_text.h"

namespace vellora::access {

std::u16string accountText(platform::FolderSecurity& folders, std::u16string_view server,
                           const common::Sid& sid) {
    if (auto name = folders.lookupAccount(server, sid))
        return name->domain.empty() ? name->name : name->domain + u"\\" + name->name;
    if (auto name = wellKnownName(sid)) return *name;
    return scan::SidToStr(sid);
}

namespace {

// What any member of a group named as a whole gets through it: the group itself and what every
// network logon carries (anyone at all, for Everyone).
Token groupToken(const common::Sid& group) {
    Token t;
    t.user = group;
    t.add(group);
    t.add(kEveryoneSid);
    if (group != kEveryoneSid)
        for (const auto& g : networkLogonSids()) t.add(g);
    return t;
}

// An entry as the matrix shows it: its type and level in the matrix's words, and for a level
// of "особые разрешения" the rights it holds.
std::u16string entryText(const platform::AccessEntry& e, const GenericMapping& mapping) {
    std::u16string level = scan::accessLevelText(e.mask);
    if (level == scan::kSpecialPermissionsText)
        level += u" (" + rightsText(mapGenericRights(e.mask, mapping)) + u")";
    return (isDeny(e) ? u"запрещено " : u"разрешено ") + level;
}

}  // namespace

FolderAccess whoHasAccess(EffectiveAccess& effective, platform::FolderSecurity& folders,
                          platform::ServerSecurity& servers, const std::u16string& folder,
                          const std::function<bool()>& stop) {
    FolderAccess out;
    out.folder = folder;
    const auto where = serverAndShareOf(folder);
    const std::u16string server = where ? where->first : std::u16string();
    const platform::ShareSecurity* share = nullptr;
    if (where) {
        share = &effective.share(where->first, where->second);
        out.share = *share;
    }
    auto sd = descriptorOf(folders.readDacl(folder));
    if (!sd) return out;
    out.read = true;
    std::vector<platform::AccessEntry> entries = sd->dacl;
    const std::size_t folderCount = entries.size();
    if (share) entries.insert(entries.end(), share->entries.begin(), share->entries.end());

    // Everyone an entry names: people directly, groups through every nesting level; the
    // server's local groups through their members.
    AccessDirectory& directory = effective.directory();
    std::vector<DirectoryAccount> people;
    std::vector<common::Sid> seen, large;
    auto addPerson = [&](const DirectoryAccount& a) {
        for (const auto& p : people)
            if (p.sid == a.sid) return;
        people.push_back(a);
    };
    std::function<void(const common::Sid&)> expand = [&](const common::Sid& sid) {
        for (const auto& x : seen)
            if (x == sid) return;
        seen.push_back(sid);
        if (isLargeWellKnownGroup(sid)) {
            large.push_back(sid);
            return;
        }
        const bool local =
            sid.authority == 5 && sid.subAuthorities.size() == 2 && sid.subAuthorities[0] == 32;
        // A server's local group through the server; on a domain controller that does not
        // answer, the domain's builtin group of that SID in the directory below.
        if (local && !server.empty()) {
            if (auto name = folders.lookupAccount(server, sid)) {
                auto members = servers.localGroupMembers(server, name->name);
                if (members.ok) {
                    for (const auto& m : members.members) expand(m);
                    return;
                }
            }
        }
        std::string error;
        auto account = directory.accountOfSid(sid, error);
        if (!account) {
            if (!error.empty())
                out.problems.push_back({FolderAccess::Problem::Kind::Account,
                                        scan::SidToStr(sid) + u": " + common::fromUtf8(error)});
            return;
        }
        if (account->person) {
            addPerson(*account);
            return;
        }
        auto inside = directory.peopleIn(*account, error);
        if (!inside) {
            out.problems.push_back({FolderAccess::Problem::Kind::Members,
                                    u"the members of " + account->logon + u" could not be read: " +
                                        common::fromUtf8(error)});
            return;
        }
        for (const auto& p : *inside) addPerson(p);
    };
    for (const auto& e : entries)
        if (isAllowOrDeny(e)) expand(e.sid);
    // The owner may always read and change the folder's permissions (unless an OWNER RIGHTS
    // entry says otherwise), entry or not: an owning group's people too.
    if (sd->owner) expand(*sd->owner);

    // Why the check came out as it did, entry by entry, in the matrix's words.
    auto because = [&](const Verdict& v) {
        std::u16string why;
        auto describe = [&](const AccessDecision& d, std::size_t offset, std::u16string_view at,
                            const GenericMapping& mapping) {
            for (const auto& effect : d.effects) {
                const auto& e = entries[offset + effect.index];
                if (!why.empty()) why += u"; ";
                why += std::u16string(at) + u": " + accountText(folders, server, e.sid) + u" " +
                       entryText(e, mapping);
            }
        };
        if (v.folderDecision.noDacl) why = u"папка: нет списка доступа";
        describe(v.folderDecision, 0, u"папка", kFolderMapping);
        if (share) describe(v.shareDecision, folderCount, u"ресурс", kShareMapping);
        if (v.folderDecision.fromOwner)
            why += (why.empty() ? u"" : u"; ") + std::u16string(u"владелец");
        return why;
    };
    // Nobody at all: the folder and the share let a member through, each something.
    auto reaches = [](const Verdict& v) {
        return v.folder != 0 && (!v.network || *v.network != 0);
    };

    // A folder without a DACL lets everyone in with every right: Everyone, as far as the share
    // lets it.
    if (!sd->daclPresent && std::find(large.begin(), large.end(), kEveryoneSid) == large.end())
        large.insert(large.begin(), kEveryoneSid);
    for (const auto& sid : large) {
        auto v = decide(groupToken(sid), share, *sd);
        if (!reaches(v)) continue;
        PersonAccess p;
        p.account = accountText(folders, server, sid);
        p.wholeGroup = true;
        p.entries = because(v);
        p.verdict = std::move(v);
        out.people.push_back(std::move(p));
    }
    for (const auto& person : people) {
        if (stop && stop()) break;
        std::string error;
        auto token = effective.domainToken(person, error);
        if (!token) {
            out.problems.push_back({FolderAccess::Problem::Kind::Groups,
                                    u"the groups of " + person.logon + u" could not be read: " +
                                        common::fromUtf8(error)});
            continue;
        }
        Token t = server.empty() ? *token : effective.onServer(*token, server, entries);
        auto v = decide(t, share, *sd);
        // No access through the folder, or the share lets nothing through.
        if (!reaches(v)) continue;
        PersonAccess p;
        p.account = person.logon;
        p.entries = because(v);
        p.verdict = std::move(v);
        out.people.push_back(std::move(p));
    }
    return out;
}

std::optional<Verdict> personAccess(EffectiveAccess& effective, platform::FolderSecurity& folders,
                                    const Token& token, const std::u16string& folder) {
    const auto where = serverAndShareOf(folder);
    const platform::ShareSecurity* share =
        where ? &effective.share(where->first, where->second) : nullptr;
    auto sd = descriptorOf(folders.readDacl(folder));
    if (!sd) return std::nullopt;
    std::vector<platform::AccessEntry> entries = sd->dacl;
    if (share) entries.insert(entries.end(), share->entries.begin(), share->entries.end());
    Token t = where ? effective.onServer(token, where->first, entries) : token;
    return decide(t, share, *sd);
}

}  // namespace vellora::access
