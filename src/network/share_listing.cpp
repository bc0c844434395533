#include "network/share_listing.h"

namespace vellora::network {

bool IsShareListed(std::u16string_view share, bool hiddenShares) {
    const std::size_t dollar = share.find(u'$');
    if (!hiddenShares) return dollar == std::u16string_view::npos;
    if (dollar == 1) return false;
    return share != u"ADMIN$" && share != u"IPC$" && share != u"print$";
}

std::u16string ShareEntry(std::u16string_view serverLine, std::u16string_view share) {
    std::u16string entry = u"\\\\";
    entry += serverLine;
    entry += u'\\';
    entry += share;
    return entry;
}

}  // namespace vellora::network
