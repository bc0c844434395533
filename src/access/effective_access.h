#pragma once
// Effective access over the network: a person's token as a server sees it, the share's
// permissions AND the folder's, and which entries decided. Standard C++ and the platform's
// interfaces only; the front end hands in the services.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/access_check.h"
#include "access/access_directory.h"
#include "platform/folder_security.h"
#include "platform/server_security.h"

namespace vellora::access {

struct Verdict {
    std::optional<std::uint32_t> network;  // nothing while the share's permissions are unknown
    std::optional<std::uint32_t> share;    // nothing: the server did not let us read them
    std::uint32_t folder = 0;
    AccessDecision shareDecision, folderDecision;
};

// share: nothing for a local folder (no share in the way).
Verdict decide(const Token& token, const platform::ShareSecurity* share,
               const SecurityDescriptor& folder);

// The descriptor the access check takes, from what the folder reader gives; nothing when the
// folder could not be read.
std::optional<SecurityDescriptor> descriptorOf(const platform::DaclRead& read);
SecurityDescriptor descriptorOf(const platform::ShareSecurity& share);

class EffectiveAccess {
  public:
    EffectiveAccess(AccessDirectory& directory, platform::ServerSecurity& servers,
                    platform::FolderSecurity& folders)
        : directory_(directory), servers_(servers), folders_(folders) {}

    // The domain part of a person's token: the account, its groups, the network logon's
    // well-known groups. Read once per person.
    std::optional<Token> domainToken(const DirectoryAccount& person, std::string& error);
    // That token with the local groups of `server` that the person belongs to, among the
    // server's local groups (S-1-5-32-...) named in `entries`. Members are read once per group.
    Token onServer(Token token, std::u16string_view server,
                   const std::vector<platform::AccessEntry>& entries);
    // The share's permissions, read once per build.
    const platform::ShareSecurity& share(std::u16string_view server, std::u16string_view name);

    AccessDirectory& directory() { return directory_; }

  private:
    AccessDirectory& directory_;
    platform::ServerSecurity& servers_;
    platform::FolderSecurity& folders_;
    std::map<std::u16string, std::optional<Token>> tokens_;
    std::map<std::pair<std::u16string, common::Sid>, std::vector<common::Sid>> localMembers_;
    std::map<std::pair<std::u16string, std::u16string>, platform::ShareSecurity> shares_;
};

// \\server\share\... -> (server, share); nothing for a path that is no SMB path.
std::optional<std::pair<std::u16string, std::u16string>> serverAndShareOf(
    std::u16string_view uncPath);

}  // namespace vellora::access
