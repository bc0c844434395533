/*
 * Text helpers for the walker's settings and names: trimming, integer parsing, two
 * case-insensitive comparisons, and decoding one UTF-8 character into a UTF-16 unit.
 */
#include "walker/text_util.h"

#include "common/utf.h"
#include "walker/case_tables.h"

namespace vellora::walker {

std::u16string trim(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] <= u' ') ++b;
    while (e > b && text[e - 1] <= u' ') --e;
    return std::u16string(text.substr(b, e - b));
}

std::optional<std::int64_t> parseInteger(std::u16string_view t) {
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (t[i] == u'+' || t[i] == u'-') {
        negative = t[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < t.size() && t[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is rejected.
    if (i >= t.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < t.size(); ++i) {
        char16_t c = t[i];
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // This is checked after every digit, so value never passes 0xFFFFFFFF*16+15 and the uint64
        // cannot wrap. The sign is applied afterwards, which gives a range of ±0xFFFFFFFF; for
        // example, "-$1F" gives -31.
        if (value > 0xFFFFFFFFull) return std::nullopt;  // out of a 32-bit integer's reach
    }
    std::int64_t v = static_cast<std::int64_t>(value);
    return negative ? -v : v;
}

bool sameTextAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        // Only A to Z fold; other letters, accented ones included, must match exactly.
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

bool sameTextIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    // Units map one to one through the table, so texts of different lengths never match.
    const auto& lower = caseTables().wideLower;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower[a[i]] != lower[b[i]]) return false;
    return true;
}

char16_t decodeUtf8Unit(const unsigned char* bytes, std::size_t length) {
    if (length == 0) return 0;
    std::string_view s(reinterpret_cast<const char*>(bytes), length);
    std::size_t i = 0;
    char32_t c = common::decodeUtf8(s, i);
    // Trailing bytes that the decoder did not consume mark the input as malformed.
    if (i != length) return 0xFFFD;
    // Example: U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D; the low surrogate is lost.
    if (c >= 0x10000) return static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    return static_cast<char16_t>(c);
}

}  // namespace vellora::walker
