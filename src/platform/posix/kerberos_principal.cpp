/*
 * Reads the principal of the default Kerberos credential cache with the krb5 library: a context,
 * then the default cache, then its principal, then the name without its realm. Each step runs only
 * if the one before succeeded. Everything obtained is freed in reverse order, and any failure
 * leaves the result empty.
 */
#include "platform/posix/kerberos_principal.h"

#include <krb5.h>

namespace vellora::platform::posix {

std::optional<KerberosPrincipal> defaultKerberosPrincipal() {
    krb5_context ctx = nullptr;
    if (krb5_init_context(&ctx) != 0) return std::nullopt;
    std::optional<KerberosPrincipal> found;
    krb5_ccache cache = nullptr;
    if (krb5_cc_default(ctx, &cache) == 0) {
        krb5_principal principal = nullptr;
        if (krb5_cc_get_principal(ctx, cache, &principal) == 0) {
            char* user = nullptr;
            if (krb5_unparse_name_flags(ctx, principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &user) ==
                    0 &&
                user) {
                found.emplace();
                found->user = user;
                // The realm is copied by its length, since krb5_data need not end in a NUL; a
                // realm of length zero leaves realm empty.
                if (const krb5_data* realm = krb5_princ_realm(ctx, principal);
                    realm && realm->length > 0)
                    found->realm.assign(realm->data, realm->length);
                krb5_free_unparsed_name(ctx, user);
            }
            krb5_free_principal(ctx, principal);
        }
        krb5_cc_close(ctx, cache);
    }
    krb5_free_context(ctx);
    return found;
}

}  // namespace vellora::platform::posix
