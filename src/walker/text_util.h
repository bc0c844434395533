#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Small text helpers of the walker (UTF-8 conversion itself is platform/utf.h).
namespace vellora::walker {

// Removes spaces and control characters (every unit up to U+0020) from both ends.
std::u16string trim(std::u16string_view text);

// A decimal integer with an optional sign, or hexadecimal with "$" or "0x"; nullopt otherwise.
std::optional<std::int64_t> parseInteger(std::u16string_view text);

// Equal when they differ at most in the letter case of a to z.
bool sameTextAsciiCase(std::u16string_view a, std::u16string_view b);
// Equal through the UTF-16 lower-case table (case_tables.h).
bool sameTextIgnoreCase(std::u16string_view a, std::u16string_view b);

// One UTF-8 character (its bytes, at most 8) decoded to one UTF-16 unit; malformed input gives
// U+FFFD and a character beyond the basic plane its high surrogate.
char16_t decodeUtf8Unit(const unsigned char* bytes, std::size_t length);

}  // namespace vellora::walker
