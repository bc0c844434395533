#pragma once
#include <string>
#include <string_view>

// Folder paths as the program shows them. SMB folders are written \\server\share\dir and use "\"
// as their separator; local folders keep "/". Every rule that appends or splits at the separator
// asks separatorOf() which one the path uses.
namespace vellora::paths {

// \\x, //x and smb://x name SMB folders.
bool isSmbPath(std::u16string_view path);

// //server/share/dir and smb://server/share/dir become \\server\share\dir; other paths are
// returned unchanged.
std::u16string toUncForm(std::u16string_view path);

// "\" for an SMB path in its \\server form, "/" for any other path.
char16_t separatorOf(std::u16string_view path);

}  // namespace vellora::paths
