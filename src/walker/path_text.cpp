#include "walker/path_text.h"

namespace vellora::paths {

namespace {
bool startsWithSmbScheme(std::u16string_view p) {
    if (p.size() < 6) return false;
    static constexpr std::u16string_view scheme = u"smb://";
    for (size_t i = 0; i < 6; ++i) {
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != scheme[i]) return false;
    }
    return true;
}
}  // namespace

bool isSmbPath(std::u16string_view p) {
    if (p.size() >= 2 && ((p[0] == u'\\' && p[1] == u'\\') || (p[0] == u'/' && p[1] == u'/')))
        return true;
    return startsWithSmbScheme(p);
}

std::u16string toUncForm(std::u16string_view p) {
    if (!isSmbPath(p)) return std::u16string(p);
    std::u16string_view rest = p;
    if (startsWithSmbScheme(rest))
        rest.remove_prefix(6);
    else
        rest.remove_prefix(2);
    std::u16string out = u"\\\\";
    for (char16_t c : rest) out.push_back(c == u'/' ? u'\\' : c);
    return out;
}

char16_t separatorOf(std::u16string_view p) {
    return p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\' ? u'\\' : u'/';
}

}  // namespace vellora::paths
