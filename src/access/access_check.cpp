/*
 * Computes the rights a token gets from a security descriptor the way a MAXIMUM_ALLOWED request
 * does. Each entry's generic bits are first turned into specific rights through the object's
 * mapping. The entries that apply are then folded, in DACL order, into a granted set and a denied
 * set. Token keeps its groups sorted so that membership tests are binary searches, and checkAccess
 * relies on holds() both for the owner and for each entry.
 */
#include "access/access_check.h"

#include <algorithm>

#include "access/well_known_sids.h"

namespace vellora::access {

std::uint32_t mapGenericRights(std::uint32_t mask, const GenericMapping& mapping) {
    // Specific bits pass through untouched; e.g. GENERIC_READ|DELETE (0x80010000) with
    // kFolderMapping gives 0x10000|0x120089 = 0x130089.
    std::uint32_t out = mask & ~(kGenericAll | kGenericExecute | kGenericWrite | kGenericRead);
    if (mask & kGenericRead) out |= mapping.read;
    if (mask & kGenericWrite) out |= mapping.write;
    if (mask & kGenericExecute) out |= mapping.execute;
    if (mask & kGenericAll) out |= mapping.all;
    return out;
}

void Token::add(const common::Sid& group) {
    // Inserting at the lower bound keeps groups sorted, which the binary search in holds() needs;
    // a SID already present is not added twice.
    auto at = std::lower_bound(groups.begin(), groups.end(), group);
    if (at == groups.end() || *at != group) groups.insert(at, group);
}

bool Token::holds(const common::Sid& sid) const {
    return sid == user || std::binary_search(groups.begin(), groups.end(), sid);
}

AccessDecision checkAccess(const Token& token, const SecurityDescriptor& sd,
                           const GenericMapping& mapping) {
    AccessDecision out;
    if (!sd.daclPresent) {
        out.noDacl = true;
        out.granted = mapping.all;
        return out;
    }
    const bool isOwner = sd.owner && token.holds(*sd.owner);
    bool ownerRightsEntry = false;
    for (const auto& e : sd.dacl)
        if (e.sid == kOwnerRightsSid && !(e.flags & kInheritOnlyFlag)) ownerRightsEntry = true;

    std::uint32_t granted = 0, denied = 0;
    // These owner bits sit in granted before any entry is read, so a later deny entry cannot take
    // them and no allow entry records them as changed.
    if (isOwner && !ownerRightsEntry) granted = kReadControl | kWriteDac;
    out.fromOwner = granted;

    for (std::size_t i = 0; i < sd.dacl.size(); ++i) {
        const auto& e = sd.dacl[i];
        if (e.flags & kInheritOnlyFlag) continue;
        if (!isAllowOrDeny(e)) continue;
        const bool applies = token.holds(e.sid) || (e.sid == kOwnerRightsSid && isOwner);
        if (!applies) continue;
        const std::uint32_t mask = mapGenericRights(e.mask, mapping);
        std::uint32_t changed;
        if (!isDeny(e)) {
            // Only bits not yet decided count: a deny of 0x10000 followed by an allow of 0x130089
            // records 0x120089 for the allow.
            changed = mask & ~denied & ~granted;
            granted |= changed;
        } else {
            changed = mask & ~granted & ~denied;
            denied |= changed;
        }
        // index counts every DACL entry, skipped ones included, so it points straight into
        // sd.dacl.
        if (changed) out.effects.push_back({i, changed, isDeny(e)});
    }
    out.granted = granted;
    return out;
}

}  // namespace vellora::access
