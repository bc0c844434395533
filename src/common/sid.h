#pragma once
// Security identifiers: the value type, its text form and its parser. Standard C++ only.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::common {

// A security identifier: revision, 48-bit identifier authority and up to 15 sub-authorities.
// The value type can hold malformed SIDs (more sub-authorities, another revision) as they arrive
// from a server; valid() tells whether the platform would accept one.
struct Sid {
    std::uint8_t revision = 1;
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> subAuthorities;

    static constexpr std::size_t kMaxSubAuthorities = 15;
    static constexpr std::uint64_t kAuthorityLimit = std::uint64_t{1} << 48;

    bool valid() const {
        return revision == 1 && authority < kAuthorityLimit &&
               subAuthorities.size() <= kMaxSubAuthorities;
    }

    friend bool operator==(const Sid&, const Sid&) = default;
    friend auto operator<=>(const Sid&, const Sid&) = default;
};

// The standard text form "S-1-5-21-...", or nothing for an invalid SID. Authorities of 2^32 and
// above are written in hexadecimal ("0x" and 12 digits) as Windows writes them.
inline std::optional<std::u16string> sidToString(const Sid& sid) {
    if (!sid.valid()) return std::nullopt;
    std::string out = "S-" + std::to_string(sid.revision) + "-";
    if (sid.authority >= (std::uint64_t{1} << 32)) {
        static const char hex[] = "0123456789ABCDEF";
        out += "0x";
        for (int shift = 44; shift >= 0; shift -= 4)
            out.push_back(hex[(sid.authority >> shift) & 0xF]);
    } else {
        out += std::to_string(sid.authority);
    }
    for (std::uint32_t sub : sid.subAuthorities) out += "-" + std::to_string(sub);
    return std::u16string(out.begin(), out.end());
}

// Digits of base 10 or 16 only (no sign, no prefix). Nothing when empty, when another character
// appears, or when the value exceeds limit.
inline std::optional<std::uint64_t> parseUnsigned(std::string_view digits, int base,
                                                  std::uint64_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        if (static_cast<std::uint64_t>(d) > limit ||
            v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return std::nullopt;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return v;
}

// Parses "S-1-..." (case-insensitive S, decimal or 0x-hexadecimal authority, decimal
// sub-authorities). Syntax only: a SID with too many sub-authorities parses and is not valid().
inline std::optional<Sid> parseSid(std::string_view text) {
    auto number = [](std::string_view part, std::uint64_t limit) {
        int base = 10;
        if (part.size() > 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
            base = 16;
            part.remove_prefix(2);
        }
        return parseUnsigned(part, base, limit);
    };
    if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
        return std::nullopt;
    text.remove_prefix(2);
    std::vector<std::string_view> parts;
    while (true) {
        std::size_t dash = text.find('-');
        parts.push_back(text.substr(0, dash));
        if (dash == std::string_view::npos) break;
        text.remove_prefix(dash + 1);
    }
    // Revision and authority at least; a SID text can not hold more than 255 sub-authorities.
    if (parts.size() < 2 || parts.size() > 2 + 255) return std::nullopt;
    Sid sid;
    auto rev = number(parts[0], 255);
    auto auth = number(parts[1], Sid::kAuthorityLimit - 1);
    if (!rev || !auth) return std::nullopt;
    sid.revision = static_cast<std::uint8_t>(*rev);
    sid.authority = *auth;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        auto sub = number(parts[i], 0xFFFFFFFFu);
        if (!sub) return std::nullopt;
        sid.subAuthorities.push_back(static_cast<std::uint32_t>(*sub));
    }
    return sid;
}

}  // namespace vellora::common
