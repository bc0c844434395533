#pragma once
#include <string>
#include <string_view>

// Which shares the share list shows, and how it names them. Standard C++ only.
namespace vellora::network {

// Without hidden shares: only names without any "$". With them: every name but those whose first
// "$" is the second character (the drive shares C$, D$, ...) and the exact names "ADMIN$",
// "IPC$" and "print$" (case included).
bool isShareListed(std::u16string_view share, bool hiddenShares);

// The server a line of the server list names: the line without the spaces and tabs around it
// (they are never part of a name). Empty for a blank line, which asks this computer.
std::u16string_view serverNameOfLine(std::u16string_view line);

// Why a server name cannot be one, as the reason shown for its failed line; empty when it may
// be one. A name is a computer name, a DNS name or an address, written with or without leading
// backslashes: it has no blank, no control character and none of the characters that an SMB
// client reads as user, password, workgroup, port or path (@ : ; / \ ? # %) or that no computer
// name holds (" * < > |).
std::u16string serverNameFault(std::u16string_view name);

// A share list entry: "\\" + the server name + "\" + the share's name.
std::u16string shareEntry(std::u16string_view serverLine, std::u16string_view share);

}  // namespace vellora::network
