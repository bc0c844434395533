#pragma once
// libsmbclient plumbing shared by the SMB backends (folder listing, security descriptors, shares):
// the call scope and its gate (smb_call.h), Samba's thread functions (smb_thread_functions.h),
// and the URL and error helpers below.
#include <string>
#include <string_view>

#include "common/path_text.h"
#include "platform/posix/smb_call.h"
#include "platform/posix/smb_thread_functions.h"

namespace vellora::platform::posix {

// \\server\share\dir (or //server/share/dir, smb://server/share/dir) -> smb://server/share/dir,
// UTF-8, with the characters libsmbclient would take as URL syntax escaped.
std::string smbUrl(std::u16string_view path);

using common::isSmbPath;

// Whether a failed call lost its connection to the server (reset, closed, broken): the same call
// made once more gets a new connection and may well succeed.
bool lostConnection(int error);

// Time-out of one SMB operation, in milliseconds.
inline constexpr int kSmbTimeoutMs = 10000;

}  // namespace vellora::platform::posix
