/*
 * Matches names against wildcards without regard to case. match consumes a literal prefix, then
 * tries each place where the next literal after a "*" occurs and recurses on the rest;
 * listingMaskMatch adds the listing rules for names without a dot.
 */
#include "walker/wildcard.h"

#include <string>

#include "walker/case_tables.h"

namespace vellora::walker {
namespace {

bool match(const std::array<char16_t, 65536>& lower, std::u16string_view name,
           std::u16string_view mask) {
    std::size_t n = 0, m = 0;
    while (n < name.size() && m < mask.size() && mask[m] != u'*') {
        if (mask[m] != u'?' && lower[mask[m]] != lower[name[n]]) return false;
        ++n;
        ++m;
    }
    if (n < name.size() && (m >= mask.size() || mask[m] != u'*')) return false;
    while (m < mask.size() && (mask[m] == u'*' || mask[m] == u'?')) ++m;
    // If the name is used up, success needs the mask used up too; if the mask is used up after a
    // star, the star takes the rest of the name.
    if (n >= name.size() || m >= mask.size()) return m >= mask.size();
    const char16_t c = lower[mask[m]];
    const std::u16string_view rest = mask.substr(m + 1);
    for (; n < name.size(); ++n) {
        if (lower[name[n]] == c && match(lower, name.substr(n + 1), rest)) return true;
    }
    return false;
}

}  // namespace

bool WildcardMatch(std::u16string_view name, std::u16string_view mask) {
    return match(caseTables().wideLower, name, mask);
}

bool listingMaskMatch(std::u16string_view name, std::u16string_view mask) {
    if (mask == u"*" || mask == u"*.*") return true;
    if (WildcardMatch(name, mask)) return true;
    if (name.find(u'.') != std::u16string_view::npos) return false;
    std::u16string dotted(name);
    dotted.push_back(u'.');
    return WildcardMatch(dotted, mask);
}

}  // namespace vellora::walker
