/*
 * Orders UTF-16 texts unit by unit, folding only the ASCII lower-case letters to capitals before
 * subtracting.
 */
#include "results/text_compare.h"

#include <algorithm>

namespace vellora::results {
namespace {

inline int folded(char16_t c) {
    return (c >= u'a' && c <= u'z') ? c - (u'a' - u'A') : c;
}

}  // namespace

int compareMatrixTexts(std::u16string_view a, std::u16string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    const char16_t* pa = a.data();
    const char16_t* pb = b.data();
    for (std::size_t i = 0; i < n; ++i) {
        if (pa[i] == pb[i]) continue;
        // For example, 'b' against 'B' folds both to 66 and the loop goes on, while 'a' against
        // 'B' gives 65 - 66 = -1.
        const int d = folded(pa[i]) - folded(pb[i]);
        if (d != 0) return d;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

}  // namespace vellora::results
