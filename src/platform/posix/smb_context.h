#pragma once
// libsmbclient plumbing shared by the SMB backends (folder listing, security descriptors, shares).
extern "C" {
#include <libsmbclient.h>
}

#include <string>
#include <string_view>

#include "platform/path_text.h"

namespace vellora::platform::posix {

// The calling thread's libsmbclient context, created on first use with the signed-in user's
// Kerberos ticket (never a password prompt) and a bounded time-out. libsmbclient contexts are not
// thread-safe, so every thread gets its own; it is freed when the thread ends.
SMBCCTX* smbContext();

// \\server\share\dir (or //server/share/dir, smb://server/share/dir) -> smb://server/share/dir,
// UTF-8, with the characters libsmbclient would take as URL syntax escaped.
std::string smbUrl(std::u16string_view path);

using paths::isSmbPath;

// Time-out of one SMB operation, in milliseconds.
inline constexpr int kSmbTimeoutMs = 10000;

}  // namespace vellora::platform::posix
