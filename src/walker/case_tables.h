#pragma once
#include <array>
#include <cstdint>

namespace vellora::platform {
class TextService;
}

// Case folding and word-delimiter tables: one entry per byte value of the ANSI code page and per
// UTF-16 unit, so that matching and content search never call into the system per character.
namespace vellora::walker {

struct CaseTables {
    std::array<unsigned char, 256> ansiIdentity{};
    std::array<unsigned char, 256> ansiLower{};
    std::array<bool, 256> ansiDelimiter{};
    std::array<char16_t, 65536> wideIdentity{};
    std::array<char16_t, 65536> wideLower{};
    std::array<bool, 65536> wideDelimiter{};
    // The ANSI code page in both directions ('?' for a unit the code page lacks), for the ANSI
    // form of a search phrase.
    std::array<char16_t, 256> ansiToWide{};
    std::array<unsigned char, 65536> wideToAnsi{};
};

// The tables in force. Until BuildCaseTables runs they hold plain ASCII rules (A-Z fold, letters
// and digits are no delimiters, the code page is Latin-1).
const CaseTables& caseTables();

// Builds the tables through the system's text service (windows-1251 for the single-byte tables).
// The program calls it once at start, before any walker exists; the tables are only read after
// that, from any thread. Tests call it with the system service or a fake of their own.
void BuildCaseTables(const platform::TextService& text);

}  // namespace vellora::walker
