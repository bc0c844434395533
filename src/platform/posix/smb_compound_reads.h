#pragma once
// A folder's listing and security descriptor on a share in one round trip each, through our own
// SMB2 client (smb2_connection.h) over connections kept per thread. A folder the server refuses
// to the user gives nothing and `denied`, which the library would report as EACCES. Where it
// cannot read something else (a server or share it does not handle, any other answer of the
// server, a connection lost twice), these give nothing and the caller reads through libsmbclient,
// which then reports what went wrong in its own words: rows and errors are the same either way,
// only the number of round trips differs. VELLORA_SMB_COMPOUND=0 leaves every read to
// libsmbclient.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sid.h"
#include "platform/file_system.h"

namespace vellora::platform::posix {

std::unique_ptr<DirectoryListing> compoundListing(std::u16string_view folder, bool& denied);
// The self-relative descriptor bytes (owner, group and DACL).
std::optional<std::vector<std::uint8_t>> compoundDescriptor(std::u16string_view path, bool& denied);

// What the path's server calls each SID, in order (its own LSA look-up): "DOMAIN\name" as
// libsmbclient's named descriptor form writes it, or nothing for a SID it does not name.
std::optional<std::vector<std::optional<std::string>>> compoundNames(
    std::u16string_view path, const std::vector<common::Sid>& sids);

// Reads made through the compound client, refused by the server, and left to the library (tests,
// benchmarks).
struct CompoundCounts {
    std::uint64_t compound = 0;
    std::uint64_t denied = 0;
    std::uint64_t leftToLibrary = 0;
};
CompoundCounts compoundCounts();

}  // namespace vellora::platform::posix
