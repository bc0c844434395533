#include "platform/posix/smb_context.h"

#include <krb5.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/utf.h"

namespace vellora::platform::posix {
namespace {

// The user part of the default principal in the Kerberos ticket cache, or empty without a ticket.
std::string ticketUser() {
    std::string user;
    krb5_context kctx = nullptr;
    if (krb5_init_context(&kctx) != 0) return user;
    krb5_ccache cache = nullptr;
    krb5_principal principal = nullptr;
    if (krb5_cc_default(kctx, &cache) == 0) {
        if (krb5_cc_get_principal(kctx, cache, &principal) == 0) {
            char* name = nullptr;
            if (krb5_unparse_name_flags(kctx, principal, KRB5_PRINCIPAL_UNPARSE_NO_REALM, &name) ==
                0) {
                user = name;
                krb5_free_unparsed_name(kctx, name);
            }
            krb5_free_principal(kctx, principal);
        }
        krb5_cc_close(kctx, cache);
    }
    krb5_free_context(kctx);
    return user;
}

// No password of our own: the Kerberos ticket proves who we are, and an empty password keeps
// libsmbclient from ever asking for one. The user name must not be empty, though, or libsmbclient
// takes the connection for an anonymous one and never offers the ticket.
void ticketCredentials(SMBCCTX*, const char*, const char*, char*, int, char* user, int userLen,
                       char* pass, int) {
    if (pass) pass[0] = '\0';
    if (user && userLen > 0 && user[0] == '\0') {
        std::string name = ticketUser();
        if (name.empty()) name = "guest";
        std::strncpy(user, name.c_str(), static_cast<size_t>(userLen) - 1);
        user[userLen - 1] = '\0';
    }
}

struct ContextDeleter {
    void operator()(SMBCCTX* ctx) const {
        if (ctx) smbc_free_context(ctx, 1);
    }
};

std::unique_ptr<SMBCCTX, ContextDeleter> makeContext() {
    SMBCCTX* ctx = smbc_new_context();
    if (!ctx) return nullptr;
    // The library logs (at level 0, too: "Kerberos auth ... not possible") to standard output by
    // default, where the command line writes its rows.
    smbc_setDebug(ctx, 0);
    smbc_setOptionDebugToStderr(ctx, 1);
    smbc_setOptionUseKerberos(ctx, 1);
    smbc_setOptionFallbackAfterKerberos(ctx, 0);
    smbc_setOptionUseCCache(ctx, 1);
    smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
    smbc_setTimeout(ctx, kSmbTimeoutMs);
    smbc_setFunctionAuthDataWithContext(ctx, ticketCredentials);
    if (const char* conf = std::getenv("VELLORA_SMB_CONF"); conf && *conf) {
        smbc_setConfiguration(ctx, conf);
    }
    if (!smbc_init_context(ctx)) {
        smbc_free_context(ctx, 0);
        return nullptr;
    }
    return std::unique_ptr<SMBCCTX, ContextDeleter>(ctx);
}

}  // namespace

SMBCCTX* smbContext() {
    thread_local std::unique_ptr<SMBCCTX, ContextDeleter> ctx = makeContext();
    return ctx.get();
}


std::string smbUrl(std::u16string_view path) {
    // Doubled separators fold away: some servers refuse an empty path component.
    const std::u16string unc = paths::toUncForm(path);
    std::u16string_view rest = std::u16string_view(unc).substr(std::min<std::size_t>(2, unc.size()));
    std::string out = "smb://";
    std::string utf8 = toUtf8(rest);
    static const char hex[] = "0123456789ABCDEF";
    for (char c : utf8) {
        if (c == '\\') {
            out.push_back('/');
        } else if (c == '%' || c == '?' || c == '#') {
            out.push_back('%');
            out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
            out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace vellora::platform::posix
