#pragma once
#include <optional>
#include <string>

namespace vellora::platform::posix {

struct KerberosPrincipal {
    std::string user;   // without the realm
    std::string realm;  // may be empty
};

// The default principal of the Kerberos credential cache, read anew at every call (the user may
// kinit or kdestroy while the program runs); none without a ticket cache or a principal in it.
std::optional<KerberosPrincipal> defaultKerberosPrincipal();

}  // namespace vellora::platform::posix
