#pragma once
// A folder's security descriptor as the SMB server sends it: the self-relative bytes of a
// security query. Standard C++ only.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/sid.h"
#include "platform/folder_security.h"

namespace vellora::platform::posix {

struct BinaryDescriptor {
    bool daclPresent = false;          // SE_DACL_PRESENT set and a DACL offset given
    std::optional<common::Sid> owner;  // nothing when the descriptor names no owner
    std::vector<AccessEntry> entries;  // the DACL's entries in stored order
};

// A self-relative security descriptor (revision 1, SE_SELF_RELATIVE set) as a server sends it.
// The entries are those libsmbclient's numeric text form lists for the same descriptor
// (parseNumericDescriptor): same order, type, flags, mask and SID. Parsed strictly: any offset,
// size or count that points outside the bytes, a SID with more than 15 sub-authorities, an ACE
// whose size is too small for its type, or an ACL revision other than 2 or 4 gives nothing (the
// caller then reads the descriptor another way).
std::optional<BinaryDescriptor> parseBinaryDescriptor(std::span<const std::uint8_t> bytes);

}  // namespace vellora::platform::posix
