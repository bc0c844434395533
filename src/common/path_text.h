#pragma once
#include <string>
#include <string_view>

// Folder paths as the program shows them. SMB folders are written \\server\share\dir and use "\"
// as their separator; local folders keep "/". Every rule that appends or splits at the separator
// asks separatorOf() which one the path uses. Standard C++ only: the core and the platform
// backends share these rules.
namespace vellora::common {

// smb://x, and \\x or //x where x begins with a server name, name SMB folders. "//" or "///x" are
// local: POSIX reads them as the root.
bool isSmbPath(std::u16string_view path);

// //server/share/dir and smb://server/share/dir become \\server\share\dir, with every run of
// separators after the server folded into one ("\\srv\share\\dir" names "\\srv\share\dir"); a
// trailing separator is kept. Other paths are returned unchanged.
std::u16string toUncForm(std::u16string_view path);

// "\" for an SMB path in its \\server form, "/" for any other path (on Windows "\" for all).
char16_t separatorOf(std::u16string_view path);

}  // namespace vellora::common
