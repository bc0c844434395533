#pragma once
// A folder's listing and security descriptor on a share in one round trip each, through our own
// SMB2 client (smb2_connection.h) over connections the process keeps per server and lends to
// several reads at once. A read that ends here gives nothing and its reason in `finalError`, in
// the library's words where the library has some: a folder the server refuses to the user
// (EACCES), one that is not there or opens with nothing to list (ENOENT, as for a print share's
// root), a server that takes the connection and then stops answering (ETIMEDOUT), a server whose
// answers fail our checks or are no sound answer (a listing that never ends, a success that
// carries nothing), a status that stayed after one more try, and a cancel (ECANCELED). Where it
// cannot read something else (a server or share it does not handle, an answer it leaves to the
// library, a connection lost twice), these give nothing with `finalError` empty and the caller
// reads through libsmbclient, which then reports what went wrong in its own words.
// VELLORA_SMB_COMPOUND=0 leaves every read to libsmbclient.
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

std::unique_ptr<DirectoryListing> compoundListing(std::u16string_view folder,
                                                  std::u16string& finalError);
// The self-relative descriptor bytes (owner, group and DACL).
std::optional<std::vector<std::uint8_t>> compoundDescriptor(std::u16string_view path,
                                                            std::u16string& finalError);

// What the path's server calls each SID, in order (its own LSA look-up): "DOMAIN\name" as
// libsmbclient's named descriptor form writes it, or nothing for a SID it does not name.
std::optional<std::vector<std::optional<std::string>>> compoundNames(
    std::u16string_view path, const std::vector<common::Sid>& sids);

// The shares of `server` as libsmbclient lists smb://server/ (srvsvc at level 1), with the types
// it gives them; nothing when the library is to list them.
std::optional<std::vector<ShareInfo>> compoundShares(std::u16string_view server,
                                                     std::u16string& finalError);

// Ends at once every wait of this client on a server (for a connection, for an answer): the reads
// under way end as cancelled; reads begun afterwards go on as usual, or with `forGood` end so too.
// Any thread.
void cancelCompoundReads(bool forGood);

// Reads made through the compound client, ended with the library's errno, and left to the
// library (tests, benchmarks).
struct CompoundCounts {
    std::uint64_t compound = 0;
    std::uint64_t final = 0;  // refused, or the server never answered
    std::uint64_t leftToLibrary = 0;
};
CompoundCounts compoundCounts();

}  // namespace vellora::platform::posix
