#include "access/who_has_access.h"

#include "access/access_words.h"
#include "access/well_known_sids.h"
#include "common/utf.h"
#include "scan/access_text.h"

namespace vellora::access {

std::u16string accountText(platform::FolderSecurity& folders, std::u16string_view server,
                           const common::Sid& sid) {
    if (auto name = folders.lookupAccount(server, sid))
        return name->domain.empty() ? name->name : name->domain + u"\\" + name->name;
    return scan::SidToStr(sid);
}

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
        if (e.type == kAllowedType || e.type == kDeniedType) expand(e.sid);

    for (const auto& sid : large) {
        PersonAccess p;
        p.account = accountText(folders, server, sid);
        p.wholeGroup = true;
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
        if (v.folder == 0 || (v.network && *v.network == 0)) continue;
        std::u16string why;
        auto describe = [&](const AccessDecision& d, std::size_t offset, std::u16string_view at) {
            for (const auto& effect : d.effects) {
                const auto& e = entries[offset + effect.index];
                if (!why.empty()) why += u"; ";
                why += std::u16string(at) + u": " + accountText(folders, server, e.sid) + u" " +
                       (effect.deny ? u"запрещено " : u"разрешено ") +
                       effectiveLevelText(effect.changed);
            }
        };
        describe(v.folderDecision, 0, u"папка");
        if (share) describe(v.shareDecision, folderCount, u"ресурс");
        if (v.folderDecision.fromOwner)
            why += (why.empty() ? u"" : u"; ") + std::u16string(u"владелец");
        PersonAccess p;
        p.account = person.logon;
        p.verdict = v;
        p.entries = std::move(why);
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
