// Share permissions and a server's local groups through NETAPI32, loaded at run time as the
// share enumeration loads it; the descriptor is read with the security API.
#include <windows.h>

#include <lm.h>
#include <sddl.h>

#include "platform/server_security.h"
#include "platform/windows/win_text.h"

namespace vellora::platform {
namespace {

using GetInfoCall = NET_API_STATUS(WINAPI*)(LPWSTR, LPWSTR, DWORD, LPBYTE*);
using MembersCall = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD,
                                            LPDWORD, PDWORD_PTR);
using FreeCall = NET_API_STATUS(WINAPI*)(LPVOID);

// Copies a system SID into common::Sid. The six authority bytes fold big-endian into one number,
// so bytes 0,0,0,0,0,5 give 5; the sub-authorities follow in order.
common::Sid sidOf(PSID sid) {
    common::Sid out;
    const SID_IDENTIFIER_AUTHORITY* a = GetSidIdentifierAuthority(sid);
    out.authority = 0;
    for (int i = 0; i < 6; ++i) out.authority = (out.authority << 8) | a->Value[i];
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    for (UCHAR i = 0; i < count; ++i) out.subAuthorities.push_back(*GetSidSubAuthority(sid, i));
    return out;
}

// Loads NETAPI32 once per object and looks up its functions by name on each call. When the library
// or a function is missing, the result carries an error instead.
class NetapiServerSecurity final : public ServerSecurity {
  public:
    NetapiServerSecurity() : module_(LoadLibraryW(L"netapi32.dll")) {}
    ~NetapiServerSecurity() override {
        if (module_) FreeLibrary(module_);
    }

    ShareSecurity readShare(std::u16string_view server, std::u16string_view share) override {
        ShareSecurity out;
        auto get = call<GetInfoCall>("NetShareGetInfo");
        auto release = call<FreeCall>("NetApiBufferFree");
        if (!get || !release) {
            out.error = u"NETAPI32 is not available";
            return out;
        }
        std::wstring host = windows::wide(server), name = windows::wide(share);
        LPBYTE buffer = nullptr;
        // Level 502 asks for share information that includes the security descriptor.
        // ERROR_ACCESS_DENIED is reported as a refusal, apart from other failures.
        const NET_API_STATUS rc = get(host.data(), name.data(), 502, &buffer);
        if (rc != NERR_Success) {
            out.status = rc == ERROR_ACCESS_DENIED ? ShareSecurity::Status::Refused
                                                   : ShareSecurity::Status::Failed;
            out.error = windows::errorText(rc);
            if (buffer) release(buffer);
            return out;
        }
        const auto* info = reinterpret_cast<const SHARE_INFO_502*>(buffer);
        out.status = ShareSecurity::Status::Ok;
        PSECURITY_DESCRIPTOR sd = info->shi502_security_descriptor;
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        // A missing descriptor, an absent DACL and a null DACL all give daclPresent false.
        if (!sd || !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present ||
            !dacl) {
            out.daclPresent = false;
        } else {
            for (DWORD i = 0; i < dacl->AceCount; ++i) {
                void* ace = nullptr;
                // An entry that cannot be read is skipped, so entries may hold fewer items than
                // AceCount.
                if (!GetAce(dacl, i, &ace)) continue;
                const auto* header = static_cast<const ACE_HEADER*>(ace);
                AccessEntry e;
                e.type = header->AceType;
                e.flags = header->AceFlags;
                // Only allow and deny entries are read for a mask and a SID; entries of other
                // types keep only their type and flags.
                if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
                    header->AceType == ACCESS_DENIED_ACE_TYPE) {
                    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
                    e.mask = allowed->Mask;
                    // SidStart is the first DWORD of the SID stored inside the entry, so its
                    // address is the SID itself.
                    e.sid = sidOf(const_cast<DWORD*>(&allowed->SidStart));
                }
                out.entries.push_back(std::move(e));
            }
        }
        PSID owner = nullptr;
        if (sd && GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner)
            out.owner = sidOf(owner);
        // Freed only after the entries and the owner have been copied out, since sd points into
        // this buffer.
        release(buffer);
        return out;
    }

    LocalGroupMembers localGroupMembers(std::u16string_view server,
                                        std::u16string_view group) override {
        LocalGroupMembers out;
        auto members = call<MembersCall>("NetLocalGroupGetMembers");
        auto release = call<FreeCall>("NetApiBufferFree");
        if (!members || !release) {
            out.error = u"NETAPI32 is not available";
            return out;
        }
        // A name such as "DOMAIN\group" is cut to the part after the first backslash; a bare name
        // passes as is.
        const auto slash = group.find(u'\\');
        std::wstring host = windows::wide(server),
                     name = windows::wide(
                         slash == std::u16string_view::npos ? group : group.substr(slash + 1));
        DWORD_PTR resume = 0;
        NET_API_STATUS rc;
        // ERROR_MORE_DATA means one batch came back and resume tells the next call where to
        // continue. The loop ends on success or on any other code.
        do {
            LPBYTE buffer = nullptr;
            DWORD read = 0, total = 0;
            rc = members(host.c_str(), name.c_str(), 0, &buffer, MAX_PREFERRED_LENGTH, &read,
                         &total, &resume);
            if ((rc == NERR_Success || rc == ERROR_MORE_DATA) && buffer) {
                const auto* list = reinterpret_cast<const LOCALGROUP_MEMBERS_INFO_0*>(buffer);
                for (DWORD i = 0; i < read; ++i)
                    if (list[i].lgrmi0_sid) out.members.push_back(sidOf(list[i].lgrmi0_sid));
            }
            if (buffer) release(buffer);
        } while (rc == ERROR_MORE_DATA);
        // ok only when the last call succeeded; members read before a failure stay in out.
        out.ok = rc == NERR_Success;
        if (!out.ok) out.error = windows::errorText(rc);
        return out;
    }

  private:
    // Looks up an export of the loaded module and casts it to F; returns null when the module or
    // the export is missing.
    template <typename F>
    F call(const char* name) {
        return module_ ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)))
                       : nullptr;
    }

    HMODULE module_;
};

}  // namespace

// Each object loads the library for itself.
std::unique_ptr<ServerSecurity> makeServerSecurity() {
    return std::make_unique<NetapiServerSecurity>();
}

}  // namespace vellora::platform
