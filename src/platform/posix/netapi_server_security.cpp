// A server's local groups through Samba's libnetapi, and share permissions through Samba's RPC
// client; both signed in with the user's Kerberos ticket (its credential cache), never with a
// password.
#include <stdbool.h>
#include <cstddef>
#include <cstdint>
extern "C" {
#include <netapi.h>
}
// netapi.h declares the share's descriptor but does not define it; Samba's own type does, in a
// header that must not meet netapi.h's definitions, hence the declaration of its reader below.
#include <mutex>

#include "common/utf.h"
#include "platform/server_security.h"

namespace vellora::platform::posix {
// srvsvc_share_security.cpp: a share's descriptor over the server's \srvsvc pipe.
ShareSecurity readShareThroughSrvsvc(std::u16string_view server, std::u16string_view share);
}  // namespace vellora::platform::posix

namespace vellora::platform {
namespace {

// NET_API_STATUS is an enum naming success only; it carries the system's error codes.
constexpr unsigned kMoreData = 234;  // ERROR_MORE_DATA

common::Sid sidOf(const domsid& s) {
    common::Sid out;
    out.revision = s.sid_rev_num;
    out.authority = 0;
    for (int i = 0; i < 6; ++i) out.authority = (out.authority << 8) | s.id_auth[i];
    for (int i = 0; i < s.num_auths && i < MAXSUBAUTHS; ++i)
        out.subAuthorities.push_back(s.sub_auths[i]);
    return out;
}

class NetapiServerSecurity final : public ServerSecurity {
  public:
    ~NetapiServerSecurity() override {
        if (ctx_) libnetapi_free(ctx_);
    }

    // libnetapi answers level 502 with "not supported" for every server: the call goes over
    // the RPC client instead.
    ShareSecurity readShare(std::u16string_view server, std::u16string_view share) override {
        return posix::readShareThroughSrvsvc(server, share);
    }

    LocalGroupMembers localGroupMembers(std::u16string_view server,
                                        std::u16string_view group) override {
        LocalGroupMembers out;
        if (!ready(out.error)) return out;
        // The group as the server names it locally: without its "BUILTIN\" or computer part.
        std::u16string_view bare = group.substr(
            group.find(u'\\') == std::u16string_view::npos ? 0 : group.find(u'\\') + 1);
        const std::string host = common::toUtf8(server), name = common::toUtf8(bare);
        std::uint32_t resume = 0;
        NET_API_STATUS rc;
        do {
            std::uint8_t* buffer = nullptr;
            std::uint32_t read = 0, total = 0;
            rc = NetLocalGroupGetMembers(host.c_str(), name.c_str(), 0, &buffer, 0xFFFFFFFF, &read,
                                         &total, &resume);
            if ((rc == 0 || static_cast<unsigned>(rc) == kMoreData) && buffer) {
                const auto* members = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buffer);
                for (std::uint32_t i = 0; i < read; ++i)
                    if (members[i].lgrmi0_sid) out.members.push_back(sidOf(*members[i].lgrmi0_sid));
            }
            if (buffer) NetApiBufferFree(buffer);
        } while (static_cast<unsigned>(rc) == kMoreData);
        out.ok = rc == 0;
        if (!out.ok) out.error = errorOf(rc);
        return out;
    }

  private:
    bool ready(std::u16string& error) {
        if (ctx_) return true;
        if (libnetapi_init(&ctx_) != 0 || !ctx_) {
            ctx_ = nullptr;
            error = u"libnetapi could not be set up";
            return false;
        }
        libnetapi_set_use_ccache(ctx_);
        libnetapi_set_use_kerberos(ctx_);
        return true;
    }

    std::u16string errorOf(NET_API_STATUS rc) {
        const char* text = ctx_ ? libnetapi_get_error_string(ctx_, rc) : nullptr;
        return common::fromUtf8(text ? text : "error " + std::to_string(static_cast<unsigned>(rc)));
    }

    libnetapi_ctx* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<ServerSecurity> makeServerSecurity() {
    return std::make_unique<NetapiServerSecurity>();
}

}  // namespace vellora::platform
