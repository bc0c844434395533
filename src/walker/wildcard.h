#pragma once
#include <string_view>

namespace vellora::walker {

// Case-insensitive wildcard match ("*" any run, "?" one character, "\" an ordinary character).
// After a "*" the mask's "?" match nothing, and so does a "?" met once the name is used up:
// "*?.txt" accepts ".txt" and "abc??" accepts "abc".
bool WildcardMatch(std::u16string_view name, std::u16string_view mask);

// The mask of a folder listing, as the Windows find functions apply it: "*" and "*.*" select every
// name, and a name without a dot also matches as if it ended in "." (so "*." selects exactly the
// names without an extension and "name.*" selects "name").
bool listingMaskMatch(std::u16string_view name, std::u16string_view mask);

}  // namespace vellora::walker
