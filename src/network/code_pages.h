#pragma once
#include <string>
#include <string_view>

// The single-byte Windows code pages that server list files come in (the Russian one above all),
// in both directions. Standard C++ only.
namespace vellora::network {

inline constexpr int kRussianCodePage = 1251;

// Whether the code page is one of ours (874, 1250 to 1258, 866, 437).
bool isKnownCodePage(int codePage);

// One byte of the code page as UTF-16; bytes below 0x80 are ASCII. An unknown code page reads
// as windows-1251. A byte the code page leaves undefined keeps its own value, as Windows maps it.
char16_t decodeByte(unsigned char byte, int codePage);
std::u16string decodeBytes(std::string_view bytes, int codePage);

// The code page's byte for a UTF-16 unit, or false when the code page has none.
bool encodeUnit(char16_t unit, int codePage, unsigned char& byte);

// The code page of an RTF font character set (\fcharsetN); 0 for the document's own code page
// (ANSI, default and character sets we do not know), -1 for the double-byte East Asian ones,
// which we cannot decode.
int codePageOfCharset(int charset);

}  // namespace vellora::network
