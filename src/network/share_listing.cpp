/*
 * Pure string helpers for the share list, with no shared state. They filter share names by the
 * hidden-shares option, trim a server line to its name, check a name for characters no server name
 * holds, and join server and share into a list entry.
 */
#include "network/share_listing.h"

namespace vellora::network {

bool isShareListed(std::u16string_view share, bool hiddenShares) {
    const std::size_t dollar = share.find(u'$');
    if (!hiddenShares) return dollar == std::u16string_view::npos;
    // A dollar at index 1 means a one-character name plus "$", as in "C$". A name such as "Data$"
    // has its dollar at 4 and is kept.
    if (dollar == 1) return false;
    return share != u"ADMIN$" && share != u"IPC$" && share != u"print$";
}

std::u16string_view serverNameOfLine(std::u16string_view line) {
    const std::size_t first = line.find_first_not_of(u" \t");
    if (first == std::u16string_view::npos) return {};
    // The search from the end always finds a character here, since one was found from the start.
    // For "  srv\t", first is 2 and last is 4, so the length is 3 and the result is "srv".
    return line.substr(first, line.find_last_not_of(u" \t") - first + 1);
}

std::u16string serverNameFault(std::u16string_view name) {
    // Leading backslashes are skipped, so "\\srv" is checked as "srv". A name made only of
    // backslashes gets no fault.
    const std::size_t start = name.find_first_not_of(u'\\');
    if (start == std::u16string_view::npos) return {};
    for (char16_t c : name.substr(start)) {
        if (c == u' ' || c == u'\t' || c == 0x00A0) return u"Not a server name (it holds a blank)";
        if (c < 0x20 || c == 0x7F) return u"Not a server name (it holds a control character)";
        if (std::u16string_view(u"@:;/\\?#%\"*<>|").find(c) != std::u16string_view::npos)
            return u"Not a server name (it holds \"" + std::u16string(1, c) + u"\")";
    }
    return {};
}

std::u16string shareEntry(std::u16string_view serverLine, std::u16string_view share) {
    std::u16string entry = u"\\\\";
    entry += serverLine;
    entry += u'\\';
    entry += share;
    return entry;
}

}  // namespace vellora::network
