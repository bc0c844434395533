#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 <-> UTF-16, standard C++ only, so that the core uses it as well as the platform backends.
// Invalid input becomes U+FFFD; nothing throws.
namespace vellora::common {

std::u16string fromUtf8(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// Decodes the character that starts at utf8[i] and moves i past what it consumed (one byte for a
// malformed sequence, which gives U+FFFD).
char32_t decodeUtf8(std::string_view utf8, std::size_t& i);
// Appends one code point as UTF-8 (a surrogate or an out-of-range value as U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// Local names are bytes; those that are no valid UTF-8 keep each stray byte as a lone surrogate
// (U+DC80..U+DCFF), so a name read from a folder (or typed on the command line) turns back into
// the same bytes when it is opened or printed.
void localNameToUtf16(std::string_view bytes, std::u16string& out);
std::string localPathToBytes(std::u16string_view path);

}  // namespace vellora::common
