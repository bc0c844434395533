#pragma once
#include <string>
#include <string_view>

namespace vellora::platform {

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; nothing throws.
std::u16string fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

}  // namespace vellora::platform
