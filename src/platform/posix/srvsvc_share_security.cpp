// A share's own descriptor (NetrShareGetInfo at level 502) through Samba's DCE/RPC client, over
// the server's \srvsvc pipe, signed in with the user's Kerberos ticket. libnetapi declines level
// 502 for any server ("not supported", whatever the server would answer), so the call is made
// here. Kept apart from netapi.h, whose definitions clash with Samba's NDR headers.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <cstring>
#include <string>
// Samba's headers need each other in this order.
extern "C" {
#include <talloc.h>
#include <tevent.h>

#include <core/ntstatus.h>
#include <core/werror.h>
#include <util/data_blob.h>
#include <util/time.h>

#include <gen_ndr/security.h>

// credentials.h names two enumerations that no installed header defines (C allows that, C++
// does not); nothing here uses them, so they are defined as placeholders of Samba's names, and
// the header's own bare declarations of them are let through under clang.
// NOLINTNEXTLINE(readability-identifier-naming)
enum smb_signing_setting { SambaSigningUnused = -1 };
// NOLINTNEXTLINE(readability-identifier-naming)
enum smb_encryption_setting { SambaEncryptionUnused = -1 };
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-redeclared-enum"
#endif
#include <credentials.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <dcerpc.h>
#include <param.h>
#include <rpc_common.h>
}

#include "common/utf.h"
#include "platform/server_security.h"

extern "C" {
extern const struct ndr_interface_table ndr_table_srvsvc;  // NOLINT(readability-identifier-naming)
}

namespace vellora::platform::posix {
void copyShareDescriptor(const void* descriptor, ShareSecurity& out);

namespace {

// Samba's development headers leave the srvsvc interface out: its call's structure as Samba's
// marshaller lays it out (srvsvc.idl), checked against the size the interface table gives.
struct ShareInfo502 {
    const char* name;
    std::uint32_t type;
    const char* comment;
    std::uint32_t permissions;
    std::uint32_t maxUsers;
    std::uint32_t currentUsers;
    const char* path;
    const char* password;
    sec_desc_buf sdBuf;
};
union ShareInfo {
    ShareInfo502* info502;
    void* other;
};
struct NetShareGetInfo {
    struct {
        const char* serverUnc;
        const char* shareName;
        std::uint32_t level;
    } in;
    struct {
        ShareInfo* info;
        WERROR result;
    } out;
};

constexpr std::uint32_t kAccessDenied = 5;                 // WERR_ACCESS_DENIED
constexpr std::uint32_t kStatusAccessDenied = 0xC0000022;  // NT_STATUS_ACCESS_DENIED

struct Talloc {
    TALLOC_CTX* ctx = talloc_new(nullptr);
    ~Talloc() { talloc_free(ctx); }
};

}  // namespace

ShareSecurity readShareThroughSrvsvc(std::u16string_view server, std::u16string_view share) {
    ShareSecurity out;
    const char* kCall = "srvsvc_NetShareGetInfo";
    std::uint32_t opnum = ndr_table_srvsvc.num_calls;
    for (std::uint32_t i = 0; i < ndr_table_srvsvc.num_calls; ++i)
        if (std::strcmp(ndr_table_srvsvc.calls[i].name, kCall) == 0) opnum = i;
    if (opnum == ndr_table_srvsvc.num_calls ||
        ndr_table_srvsvc.calls[opnum].struct_size != sizeof(NetShareGetInfo)) {
        out.error = u"this Samba library's srvsvc interface is not the one expected";
        return out;
    }
    // Registers the client's sign-in mechanisms (SPNEGO, Kerberos) once; without it the
    // connection finds none unless libsmbclient happened to register them first.
    static const NTSTATUS registered = dcerpc_init();
    if (!NT_STATUS_IS_OK(registered)) {
        out.error =
            u"Samba's RPC client could not be set up: " + common::fromUtf8(nt_errstr(registered));
        return out;
    }
    Talloc mem;
    tevent_context* ev = tevent_context_init(mem.ctx);
    loadparm_context* lp = loadparm_init_global(true);
    cli_credentials* creds = cli_credentials_init(mem.ctx);
    if (!ev || !lp || !creds) {
        out.error = u"Samba's RPC client could not be set up";
        return out;
    }
    cli_credentials_guess(creds, lp);
    cli_credentials_set_kerberos_state(creds, CRED_USE_KERBEROS_REQUIRED, CRED_SPECIFIED);
    const char* error = nullptr;
    // The ticket cache of KRB5CCNAME (or the default one): no password is ever asked for.
    if (cli_credentials_set_ccache(creds, lp, nullptr, CRED_SPECIFIED, &error) != 0) {
        out.error = u"no Kerberos ticket: " + common::fromUtf8(error ? error : "kinit first");
        return out;
    }
    const std::string host = common::toUtf8(server), name = common::toUtf8(share);
    dcerpc_pipe* pipe = nullptr;
    NTSTATUS status = dcerpc_pipe_connect(mem.ctx, &pipe, ("ncacn_np:" + host).c_str(),
                                          &ndr_table_srvsvc, creds, ev, lp);
    if (!NT_STATUS_IS_OK(status)) {
        out.status = NT_STATUS_V(status) == kStatusAccessDenied ? ShareSecurity::Status::Refused
                                                                : ShareSecurity::Status::Failed;
        out.error = common::fromUtf8(nt_errstr(status));
        return out;
    }
    const std::string unc = "\\\\" + host;
    ShareInfo info{};
    NetShareGetInfo call{};
    call.in.serverUnc = unc.c_str();
    call.in.shareName = name.c_str();
    call.in.level = 502;
    call.out.info = &info;
    status = dcerpc_binding_handle_call(pipe->binding_handle, nullptr, &ndr_table_srvsvc, opnum,
                                        mem.ctx, &call);
    if (!NT_STATUS_IS_OK(status)) {
        out.status = NT_STATUS_V(status) == kStatusAccessDenied ? ShareSecurity::Status::Refused
                                                                : ShareSecurity::Status::Failed;
        out.error = common::fromUtf8(nt_errstr(status));
        return out;
    }
    if (!W_ERROR_IS_OK(call.out.result)) {
        out.status = W_ERROR_V(call.out.result) == kAccessDenied ? ShareSecurity::Status::Refused
                                                                 : ShareSecurity::Status::Failed;
        out.error = common::fromUtf8(win_errstr(call.out.result));
        return out;
    }
    if (!info.info502) {
        out.error = u"the server sent no share information";
        return out;
    }
    out.status = ShareSecurity::Status::Ok;
    copyShareDescriptor(info.info502->sdBuf.sd, out);
    return out;
}

}  // namespace vellora::platform::posix
