#pragma once
// A folder's listing and security descriptor on a share in one round trip each, through our own
// SMB2 client (smb2_connection.h) over connections the process keeps per server and lends to one
// thread at a time. A folder the server refuses
// to the user, a folder that opens but whose first read gives no entry (a print share's root), or
// a server that takes the connection and never answers, gives nothing and the errno the library
// would report (EACCES, ENOENT, ETIMEDOUT) in `error`. Where it cannot read something
// else (a server or share it does not handle, any other answer of the server, a connection lost
// twice), these give nothing and the caller reads through libsmbclient, which then reports what
// went wrong in its own words: rows and errors are the same either way, only the number of round
// trips differs. VELLORA_SMB_COMPOUND=0 leaves every read to libsmbclient.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/sid.h"
#include "platform/file_system.h"
#include "platform/share_enumerator.h"

namespace vellora::platform::posix {

std::unique_ptr<DirectoryListing> compoundListing(std::u16string_view folder, int& error);
// The self-relative descriptor bytes (owner, group and DACL).
std::optional<std::vector<std::uint8_t>> compoundDescriptor(std::u16string_view path, int& error);

// What the path's server calls each SID, in order (its own LSA look-up): "DOMAIN\name" as
// libsmbclient's named descriptor form writes it, or nothing for a SID it does not name.
std::optional<std::vector<std::optional<std::string>>> compoundNames(
    std::u16string_view path, const std::vector<common::Sid>& sids);

// The shares of `server` as libsmbclient lists smb://server/ (srvsvc at level 1), with the types
// it gives them; nothing when the library is to list them.
std::optional<std::vector<ShareInfo>> compoundShares(std::u16string_view server, int& error);

// Reads made through the compound client, ended with the library's errno, and left to the
// library (tests, benchmarks).
struct CompoundCounts {
    std::uint64_t compound = 0;
    std::uint64_t final = 0;  // refused, or the server never answered
    std::uint64_t leftToLibrary = 0;
};
CompoundCounts compoundCounts();

}  // namespace vellora::platform::posix
