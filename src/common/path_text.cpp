#include "common/path_text.h"

namespace vellora::common {

namespace {

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool startsWithSmbScheme(std::u16string_view p) {
    static constexpr std::u16string_view kScheme = u"smb://";
    if (p.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char16_t c = p[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != kScheme[i]) return false;
    }
    return true;
}

}  // namespace

bool isSmbPath(std::u16string_view p) {
    // Two equal separators then a non-separator: \\srv and //srv qualify, \/srv and ///x do not.
    if (p.size() >= 3 && p[0] == p[1] && (p[0] == u'\\' || p[0] == u'/') && !isSeparator(p[2]))
        return true;
    return startsWithSmbScheme(p);
}

std::u16string toUncForm(std::u16string_view p) {
    if (!isSmbPath(p)) return std::u16string(p);
    std::u16string_view rest = p.substr(startsWithSmbScheme(p) ? 6 : 2);
    std::u16string out = u"\\\\";
    out.reserve(rest.size() + 2);
    for (char16_t c : rest) {
        if (!isSeparator(c))
            out.push_back(c);
        else if (out.size() > 2 && out.back() != u'\\')
            out.push_back(u'\\');
    }
    return out;
}

char16_t separatorOf(std::u16string_view p) {
#ifdef _WIN32
    // Every Windows path, local or not, splits at "\".
    (void)p;
    return u'\\';
#else
    return p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\' ? u'\\' : u'/';
#endif
}

}  // namespace vellora::common
