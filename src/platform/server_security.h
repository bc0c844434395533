#pragma once
// What a server keeps about access besides its folders: each share's own security descriptor
// and the server's local groups. Standard C++ only: the core includes this header; the
// implementations live in posix/ (libnetapi) and windows/ (NETAPI32).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sid.h"
#include "platform/folder_security.h"

namespace vellora::platform {

struct ShareSecurity {
    enum class Status {
        Ok,
        // The server answered and said no (reading share permissions needs administrative rights
        // on it): the share's permissions are unknown, which is no "no restriction".
        Refused,
        Failed,  // no answer, no such share, the client could not be set up
    };
    Status status = Status::Failed;
    std::u16string error;  // the system's text for anything but Ok
    // False: the share has no DACL, which lets everyone in with every right.
    bool daclPresent = true;
    std::optional<common::Sid> owner;
    std::vector<AccessEntry> entries;  // in stored order
};

struct LocalGroupMembers {
    bool ok = false;
    std::u16string error;
    std::vector<common::Sid> members;  // direct members: accounts and (domain) groups
};

// Used on one thread at a time. Signs in as the signed-in user (Kerberos ticket on Linux).
class ServerSecurity {
  public:
    virtual ~ServerSecurity() = default;
    // The share `share` of `server` at information level 502.
    virtual ShareSecurity readShare(std::u16string_view server, std::u16string_view share) = 0;
    // The members of the server's local group `group` (a name such as "Users" or
    // "BUILTIN\Users").
    virtual LocalGroupMembers localGroupMembers(std::u16string_view server,
                                                std::u16string_view group) = 0;
};

std::unique_ptr<ServerSecurity> makeServerSecurity();

}  // namespace vellora::platform
