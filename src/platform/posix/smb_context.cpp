#include "platform/posix/smb_context.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/utf.h"

namespace vellora::platform::posix {

bool lostConnection(int error) {
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case ENOTCONN:
        case ENETRESET:
            return true;
        default:
            return false;
    }
}

std::string smbUrl(std::u16string_view path) {
    // Doubled separators fold away: some servers refuse an empty path component.
    const std::u16string unc = common::toUncForm(path);
    std::u16string_view rest =
        std::u16string_view(unc).substr(std::min<std::size_t>(2, unc.size()));
    std::string out = "smb://";
    std::string utf8 = common::toUtf8(rest);
    static const char hex[] = "0123456789ABCDEF";
    for (char c : utf8) {
        if (c == '\\') {
            out.push_back('/');
        } else if (c == '%' || c == '?' || c == '#' || c == '@' || c == ':' || c == ';' ||
                   c == '"') {
            // libsmbclient reads "user@", "host:port", "workgroup;" and "?options" in a URL,
            // and quotes group text; it decodes %XX in every part once it has split the URL.
            out.push_back('%');
            out.push_back(hex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
            out.push_back(hex[static_cast<unsigned char>(c) & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace vellora::platform::posix
