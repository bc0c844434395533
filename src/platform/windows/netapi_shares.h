#pragma once
// Share lists from the network-management library, loaded when a server is asked.
#include <windows.h>

#include <memory>
#include <string>

#include "platform/share_enumerator.h"

namespace vellora::platform::windows {

using NetShareEnumCall = DWORD(WINAPI*)(LPWSTR server, DWORD level, LPBYTE* buffer,
                                        DWORD preferredLength, LPDWORD read, LPDWORD total,
                                        LPDWORD resume);
using NetApiBufferFreeCall = DWORD(WINAPI*)(LPVOID buffer);

// One call of NetShareEnum at level 2 for `server` (empty: this computer), with every share in one
// buffer, which is released before returning.
ShareListing listShares(std::u16string_view server, NetShareEnumCall enumerate,
                        NetApiBufferFreeCall release);

// Loads `library` (NETAPI32.DLL in the program) for every server asked, as the system's share
// enumeration needs it, and releases it after the call.
std::shared_ptr<const ShareEnumerator> makeNetapiShareEnumerator(std::wstring library);

}  // namespace vellora::platform::windows
