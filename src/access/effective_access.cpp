/*
 * Combines the folder check and, for a share, the share check into one Verdict, and builds the
 * token those checks take. A caller gets a domain token once per person, widens it per server with
 * onServer using the entries about to be checked, and passes that token with the share's security
 * to decide(). Each directory and server read is cached in the object's maps, failures included,
 * so folders that repeat cost no new queries.
 */
#include "access/effective_access.h"

#include "access/access_words.h"
#include "access/well_known_sids.h"
#include "common/utf.h"

namespace vellora::access {

Verdict decide(const Token& token, const platform::ShareSecurity* share,
               const SecurityDescriptor& folder) {
    Verdict v;
    v.folderDecision = checkAccess(token, folder, kFolderMapping);
    v.folder = v.folderDecision.granted;
    if (!share) {
        // Without a share, the network result is the folder's own grant.
        v.network = v.folder;
        return v;
    }
    // When the share's rights are unreadable, share and network stay empty while folder is still
    // filled, so a caller can still show the folder part.
    if (share->status != platform::ShareSecurity::Status::Ok) return v;
    v.shareDecision = checkAccess(token, descriptorOf(*share), kShareMapping);
    v.share = v.shareDecision.granted;
    v.network = networkAccess(*v.share, v.folder);
    return v;
}

std::optional<SecurityDescriptor> descriptorOf(const platform::DaclRead& read) {
    SecurityDescriptor sd;
    sd.owner = read.owner;
    switch (read.status) {
        case platform::DaclStatus::NoDacl:
            // NoDacl keeps the owner but has no entries, and checkAccess then grants the whole
            // mapping.
            sd.daclPresent = false;
            return sd;
        case platform::DaclStatus::Entries:
            for (const auto& e : read.entries) {
                // An entry that could not be fetched might deny: the decision would be a guess.
                if (!e) return std::nullopt;
                sd.dacl.push_back(*e);
            }
            return sd;
        default:
            // Any other status means the folder was not read, and no descriptor is built.
            return std::nullopt;
    }
}

SecurityDescriptor descriptorOf(const platform::ShareSecurity& share) {
    return SecurityDescriptor{share.owner, share.daclPresent, share.entries};
}

std::optional<Token> EffectiveAccess::domainToken(const DirectoryAccount& person,
                                                  std::string& error) {
    error.clear();
    // Tokens are keyed by logon name, and a failed read is kept as an empty optional, so later
    // calls for that logon return nothing with `error` left empty.
    auto found = tokens_.find(person.logon);
    if (found != tokens_.end()) return found->second;
    auto groups = directory_.tokenGroups(person, error);
    std::optional<Token> token;
    if (groups) {
        token.emplace();
        token->user = person.sid;
        for (const auto& g : *groups) token->add(g);
        // The network logon's well-known SIDs are added on top of the directory groups.
        for (const auto& g : networkLogonSids()) token->add(g);
    }
    tokens_.emplace(person.logon, token);
    return token;
}

Token EffectiveAccess::onServer(Token token, std::u16string_view server,
                                const std::vector<platform::AccessEntry>& entries) {
    for (const auto& e : entries) {
        const auto& s = e.sid;
        // Only S-1-5-32 groups with exactly two sub-authorities count; a SID the token already
        // holds needs no lookup.
        const bool local =
            s.authority == 5 && s.subAuthorities.size() == 2 && s.subAuthorities[0] == 32;
        if (!local || token.holds(s)) continue;
        auto key = std::make_pair(std::u16string(server), s);
        auto it = localMembers_.find(key);
        if (it == localMembers_.end()) {
            std::vector<common::Sid> members;
            if (auto name = folders_.lookupAccount(server, s)) {
                auto read = servers_.localGroupMembers(server, name->name);
                // When the name lookup or the member read fails, the cached member list stays
                // empty, so that group is never added for this server.
                if (read.ok) members = std::move(read.members);
            }
            it = localMembers_.emplace(std::move(key), std::move(members)).first;
        }
        // Members are tested against the token's SIDs, so a member that is itself a group the
        // token holds also counts; adding the group SID once is enough.
        for (const auto& m : it->second)
            if (token.holds(m)) {
                token.add(s);
                break;
            }
    }
    return token;
}

const platform::ShareSecurity& EffectiveAccess::share(std::u16string_view server,
                                                      std::u16string_view name) {
    auto key = std::make_pair(std::u16string(server), std::u16string(name));
    auto it = shares_.find(key);
    // std::map nodes do not move, so the returned reference stays valid as other shares are added;
    // a failed read is kept just like a good one.
    if (it == shares_.end()) it = shares_.emplace(key, servers_.readShare(server, name)).first;
    return it->second;
}

std::optional<std::pair<std::u16string, std::u16string>> serverAndShareOf(
    std::u16string_view path) {
    if (path.size() < 3 || path[0] != u'\\' || path[1] != u'\\') return std::nullopt;
    path.remove_prefix(2);
    const auto slash = path.find(u'\\');
    if (slash == std::u16string_view::npos || slash == 0) return std::nullopt;
    std::u16string_view rest = path.substr(slash + 1);
    const auto end = rest.find(u'\\');
    std::u16string_view share = rest.substr(0, end);
    if (share.empty()) return std::nullopt;
    return std::make_pair(std::u16string(path.substr(0, slash)), std::u16string(share));
}

}  // namespace vellora::access
