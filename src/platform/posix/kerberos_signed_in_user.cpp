// The signed-in user on Linux: the default principal of the Kerberos credential cache.
#include <krb5.h>

#include "common/utf.h"
#include "platform/signed_in_user.h"

namespace vellora::platform {
namespace {

class KerberosSignedInUser final : public SignedInUser {
  public:
    // user@REALM gives REALM\user. Read anew at every call: the user may kinit or kdestroy while
    // the program runs.
    std::u16string nameInDnsDomainForm() const override {
        krb5_context ctx = nullptr;
        if (krb5_init_context(&ctx) != 0) return {};
        std::string name;
        krb5_ccache cache = nullptr;
        if (krb5_cc_default(ctx, &cache) == 0) {
            krb5_principal principal = nullptr;
            if (krb5_cc_get_principal(ctx, cache, &principal) == 0) {
                char* user = nullptr;
                if (krb5_unparse_name_flags(ctx, principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM,
                                            &user) == 0 &&
                    user) {
                    const krb5_data* realm = krb5_princ_realm(ctx, principal);
                    if (realm && realm->length > 0)
                        name = std::string(realm->data, realm->length) + "\\" + user;
                    krb5_free_unparsed_name(ctx, user);
                }
                krb5_free_principal(ctx, principal);
            }
            krb5_cc_close(ctx, cache);
        }
        krb5_free_context(ctx);
        return common::fromUtf8(name);
    }
};

}  // namespace

const SignedInUser& systemSignedInUser() {
    static const KerberosSignedInUser user;
    return user;
}

}  // namespace vellora::platform
