// The signed-in user on Linux: the default principal of the Kerberos credential cache.
#include "common/utf.h"
#include "platform/posix/kerberos_principal.h"
#include "platform/signed_in_user.h"

namespace vellora::platform {
namespace {

class KerberosSignedInUser final : public SignedInUser {
  public:
    // user@REALM gives REALM\user.
    std::u16string nameInDnsDomainForm() const override {
        const auto principal = posix::defaultKerberosPrincipal();
        if (!principal || principal->realm.empty()) return {};
        return common::fromUtf8(principal->realm + "\\" + principal->user);
    }
};

}  // namespace

const SignedInUser& systemSignedInUser() {
    static const KerberosSignedInUser user;
    return user;
}

}  // namespace vellora::platform
