// What a server keeps about access besides its folders, through Samba's DCE/RPC client signed in
// with the user's Kerberos ticket: a share's own descriptor (NetrShareGetInfo at level 502 over
// \\srvsvc) and the members of a server's builtin local group (SAMR over \\samr). libnetapi is not
// used: its set-up reloads the process's Samba settings from the system's smb.conf, under
// libsmbclient's feet, after which the library refused every SMB3 server it met again (and it
// declines level 502 for any server anyway).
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
#include <gen_ndr/samr.h>
#include <param.h>
#include <rpc_common.h>
}

#include "common/utf.h"
#include "platform/server_security.h"

extern "C" {
// NOLINTNEXTLINE(readability-identifier-naming)
extern const struct ndr_interface_table ndr_table_srvsvc, ndr_table_samr;
}

namespace vellora::platform {
namespace {

common::Sid sidOf(const dom_sid& s) {
    common::Sid out;
    out.revision = s.sid_rev_num;
    out.authority = 0;
    for (int i = 0; i < 6; ++i) out.authority = (out.authority << 8) | s.id_auth[i];
    for (int i = 0; i < s.num_auths && i < 15; ++i) out.subAuthorities.push_back(s.sub_auths[i]);
    return out;
}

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
// Seconds one call may take once the pipe is open, as long as an SMB read may.
constexpr std::uint32_t kCallTimeoutSeconds = 10;

// A share without a descriptor of its own is open to everyone, as one without a DACL.
void copyShareDescriptor(const security_descriptor* sd, ShareSecurity& out) {
    if (sd && sd->owner_sid) out.owner = sidOf(*sd->owner_sid);
    if (!sd || !sd->dacl) {
        out.daclPresent = false;
        return;
    }
    for (std::uint32_t i = 0; i < sd->dacl->num_aces; ++i) {
        const security_ace& ace = sd->dacl->aces[i];
        AccessEntry e;
        e.type = static_cast<std::uint8_t>(ace.type);
        e.flags = ace.flags;
        e.mask = ace.access_mask;
        e.sid = sidOf(ace.trustee);
        out.entries.push_back(std::move(e));
    }
}

// One pipe to one server's interface, and everything it was made with; freed together.
class RpcPipe {
  public:
    RpcPipe(std::u16string_view server, const ndr_interface_table& table) : table_(table) {
        // Registers the client's sign-in mechanisms (SPNEGO, Kerberos) once; without it the
        // connection finds none unless libsmbclient happened to register them first.
        static const NTSTATUS registered = dcerpc_init();
        if (!NT_STATUS_IS_OK(registered)) {
            error_ = u"Samba's RPC client could not be set up: " +
                     common::fromUtf8(nt_errstr(registered));
            return;
        }
        tevent_context* ev = tevent_context_init(mem_);
        // Settings of this pipe's own, never the process's global ones, which libsmbclient uses.
        loadparm_context* lp = loadparm_init(mem_);
        cli_credentials* creds = cli_credentials_init(mem_);
        if (!ev || !lp || !creds || !lpcfg_load_default(lp)) {
            error_ = u"Samba's RPC client could not be set up";
            return;
        }
        cli_credentials_guess(creds, lp);
        cli_credentials_set_kerberos_state(creds, CRED_USE_KERBEROS_REQUIRED, CRED_SPECIFIED);
        const char* error = nullptr;
        // The ticket cache of KRB5CCNAME (or the default one): no password is ever asked for.
        if (cli_credentials_set_ccache(creds, lp, nullptr, CRED_SPECIFIED, &error) != 0) {
            error_ = u"no Kerberos ticket: " + common::fromUtf8(error ? error : "kinit first");
            return;
        }
        host_ = common::toUtf8(server);
        const NTSTATUS status =
            dcerpc_pipe_connect(mem_, &pipe_, ("ncacn_np:" + host_).c_str(), &table, creds, ev, lp);
        if (!NT_STATUS_IS_OK(status)) {
            pipe_ = nullptr;
            fail(status);
            return;
        }
        dcerpc_binding_handle_set_timeout(pipe_->binding_handle, kCallTimeoutSeconds);
    }
    ~RpcPipe() { talloc_free(mem_); }
    RpcPipe(const RpcPipe&) = delete;
    RpcPipe& operator=(const RpcPipe&) = delete;

    bool open() const { return pipe_ != nullptr; }
    TALLOC_CTX* memory() const { return mem_; }
    const std::string& host() const { return host_; }
    const std::u16string& error() const { return error_; }
    bool refused() const { return refused_; }

    // The call `name` of the interface, its structure `r` laid out as Samba's marshaller lays
    // it out (checked against the size the interface table gives). False, with the reason
    // kept, unless the call went through.
    template <typename Call>
    bool call(const char* name, Call& r) {
        std::uint32_t opnum = table_.num_calls;
        for (std::uint32_t i = 0; i < table_.num_calls; ++i)
            if (std::strcmp(table_.calls[i].name, name) == 0) opnum = i;
        if (opnum == table_.num_calls || table_.calls[opnum].struct_size != sizeof(Call)) {
            error_ = u"this Samba library's " + common::fromUtf8(table_.name) +
                     u" interface is not the one expected";
            return false;
        }
        const NTSTATUS status =
            dcerpc_binding_handle_call(pipe_->binding_handle, nullptr, &table_, opnum, mem_, &r);
        return NT_STATUS_IS_OK(status) || fail(status);
    }
    // A call that answers with a status of its own: also that status succeeded.
    template <typename Call>
    bool callOk(const char* name, Call& r) {
        return call(name, r) && (NT_STATUS_IS_OK(r.out.result) || fail(r.out.result));
    }
    bool fail(NTSTATUS status) {
        refused_ = NT_STATUS_V(status) == kStatusAccessDenied;
        error_ = common::fromUtf8(nt_errstr(status));
        return false;
    }
    bool fail(WERROR result) {
        refused_ = W_ERROR_V(result) == kAccessDenied;
        error_ = common::fromUtf8(win_errstr(result));
        return false;
    }

  private:
    const ndr_interface_table& table_;
    TALLOC_CTX* mem_ = talloc_new(nullptr);
    dcerpc_pipe* pipe_ = nullptr;
    std::string host_;
    std::u16string error_;
    bool refused_ = false;
};

class SambaRpcServerSecurity final : public ServerSecurity {
  public:
    ShareSecurity readShare(std::u16string_view server, std::u16string_view share) override {
        ShareSecurity out;
        RpcPipe pipe(server, ndr_table_srvsvc);
        const std::string unc = "\\\\" + pipe.host(), name = common::toUtf8(share);
        ShareInfo info{};
        NetShareGetInfo call{};
        call.in.serverUnc = unc.c_str();
        call.in.shareName = name.c_str();
        call.in.level = 502;
        call.out.info = &info;
        if (!pipe.open() || !pipe.call("srvsvc_NetShareGetInfo", call) ||
            (!W_ERROR_IS_OK(call.out.result) && !pipe.fail(call.out.result))) {
            out.status =
                pipe.refused() ? ShareSecurity::Status::Refused : ShareSecurity::Status::Failed;
            out.error = pipe.error();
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

    // Only builtin groups (S-1-5-32-...) are asked: the server's own account domain holds no
    // group a domain folder's entries name.
    LocalGroupMembers localGroupMembers(std::u16string_view server,
                                        std::u16string_view group) override {
        LocalGroupMembers out;
        // The group as the server names it locally: without its "BUILTIN\" or computer part.
        const auto cut = group.find(u'\\');
        const std::string bare =
            common::toUtf8(group.substr(cut == std::u16string_view::npos ? 0 : cut + 1));
        RpcPipe pipe(server, ndr_table_samr);
        const std::string unc = "\\\\" + pipe.host();
        policy_handle sam{}, domain{}, alias{};
        dom_sid builtin{};  // S-1-5-32
        builtin.sid_rev_num = 1;
        builtin.num_auths = 1;
        builtin.id_auth[5] = 5;
        builtin.sub_auths[0] = 32;
        lsa_String name{};
        name.string = bare.c_str();
        samr_Ids rids{}, types{};
        lsa_SidArray sids{};

        samr_Connect2 connect{};
        connect.in.system_name = unc.c_str();
        connect.in.access_mask = SAMR_ACCESS_CONNECT_TO_SERVER | SAMR_ACCESS_LOOKUP_DOMAIN;
        connect.out.connect_handle = &sam;
        samr_OpenDomain openDomain{};
        openDomain.in.connect_handle = &sam;
        openDomain.in.access_mask =
            SAMR_DOMAIN_ACCESS_LOOKUP_ALIAS | SAMR_DOMAIN_ACCESS_OPEN_ACCOUNT;
        openDomain.in.sid = &builtin;
        openDomain.out.domain_handle = &domain;
        samr_LookupNames lookup{};
        lookup.in.domain_handle = &domain;
        lookup.in.num_names = 1;
        lookup.in.names = &name;
        lookup.out.rids = &rids;
        lookup.out.types = &types;
        samr_OpenAlias openAlias{};
        openAlias.in.domain_handle = &domain;
        openAlias.in.access_mask = SAMR_ALIAS_ACCESS_GET_MEMBERS;
        openAlias.out.alias_handle = &alias;
        samr_GetMembersInAlias members{};
        members.in.alias_handle = &alias;
        members.out.sids = &sids;
        const bool read =
            pipe.open() && pipe.callOk("samr_Connect2", connect) &&
            pipe.callOk("samr_OpenDomain", openDomain) && pipe.callOk("samr_LookupNames", lookup) &&
            rids.count == 1 && rids.ids &&
            (openAlias.in.rid = rids.ids[0], pipe.callOk("samr_OpenAlias", openAlias)) &&
            pipe.callOk("samr_GetMembersInAlias", members);
        if (!read) {
            out.error = pipe.error().empty() ? u"the server names no such group" : pipe.error();
            return out;
        }
        for (std::uint32_t i = 0; i < sids.num_sids; ++i)
            if (sids.sids && sids.sids[i].sid) out.members.push_back(sidOf(*sids.sids[i].sid));
        out.ok = true;
        return out;
    }
};

}  // namespace

std::unique_ptr<ServerSecurity> makeServerSecurity() {
    return std::make_unique<SambaRpcServerSecurity>();
}

}  // namespace vellora::platform
