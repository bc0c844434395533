#pragma once
#include <string_view>

namespace vellora::results {

// The order of the result tables' texts: the ASCII letters a-z count as their capitals, every
// other UTF-16 unit by its value; the first unit that differs decides, else the shorter text comes
// first. So Latin names sort regardless of case while Cyrillic capitals sort before lower case.
// Negative: a before b; 0: equal; positive: a after b.
int compareMatrixTexts(std::u16string_view a, std::u16string_view b);

}  // namespace vellora::results
