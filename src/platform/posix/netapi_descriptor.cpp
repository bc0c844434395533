// The security descriptor libnetapi hands back with a share (Samba's own structure), read into
// ours. Kept apart from netapi.h, whose definitions clash with Samba's NDR headers.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
// Samba's headers need each other in this order.
extern "C" {
#include <talloc.h>

#include <util/data_blob.h>

#include <gen_ndr/security.h>
}

#include "platform/server_security.h"

namespace vellora::platform::posix {
namespace {

common::Sid sidOf(const dom_sid& s) {
    common::Sid out;
    out.revision = s.sid_rev_num;
    out.authority = 0;
    for (int i = 0; i < 6; ++i) out.authority = (out.authority << 8) | s.id_auth[i];
    for (int i = 0; i < s.num_auths && i < 15; ++i) out.subAuthorities.push_back(s.sub_auths[i]);
    return out;
}

}  // namespace

void copyShareDescriptor(const void* descriptor, ShareSecurity& out) {
    const auto* sd = static_cast<const security_descriptor*>(descriptor);
    // A share without a descriptor of its own is open to everyone, as one without a DACL.
    if (!sd || !sd->dacl) {
        out.daclPresent = false;
        if (sd && sd->owner_sid) out.owner = sidOf(*sd->owner_sid);
        return;
    }
    if (sd->owner_sid) out.owner = sidOf(*sd->owner_sid);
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

}  // namespace vellora::platform::posix
