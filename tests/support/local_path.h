// Local paths in tests, spelled with the separator the core's path rules give a local path on
// this platform ("/" here, "\" on Windows), so that one expectation holds on both.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "common/path_text.h"

namespace vellora::testing {

inline char16_t localSeparator() {
    return common::separatorOf(u"");
}

// "/data/x/" as this platform spells it: each "/" becomes the local separator.
inline std::u16string local(std::u16string_view path) {
    std::u16string s(path);
    std::replace(s.begin(), s.end(), u'/', localSeparator());
    return s;
}

}  // namespace vellora::testing
