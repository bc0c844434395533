#pragma once
#include <string>
#include <string_view>

// Which shares the share list shows, and how it names them. Standard C++ only.
namespace vellora::network {

// Without hidden shares: only names without any "$". With them: every name but those whose first
// "$" is the second character (the drive shares C$, D$, ...) and the exact names "ADMIN$",
// "IPC$" and "print$" (case included).
bool IsShareListed(std::u16string_view share, bool hiddenShares);

// A share list entry: "\\" + the server line as it stands + "\" + the share's name.
std::u16string ShareEntry(std::u16string_view serverLine, std::u16string_view share);

}  // namespace vellora::network
