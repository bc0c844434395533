#include "cli/row_format.h"

#include "common/utf.h"

namespace vellora::cli {
namespace {

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Calls emit(codePoint) for every character and lone(unit) for every unpaired surrogate.
template <typename Emit, typename Lone>
void forEachCharacter(std::u16string_view s, Emit emit, Lone lone) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (isHighSurrogate(c) && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
            // A high unit followed by a low one is one code point, and ++i skips the low one: D83D
            // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            emit(0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(s[++i]) - 0xDC00));
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            lone(c);
        } else {
            emit(char32_t(c));
        }
    }
}

// Writes straight into the string's own buffer: a build writes millions of these texts, most of
// them printable ASCII, and a check per byte appended costs more than the rest of the row.
void appendTsvTextTo(std::string& out, std::u16string_view text) {
    const std::size_t start = out.size();
    // A surrogate pair takes two units for four bytes, so three bytes a unit covers every case;
    // the final resize trims what was not written.
    out.resize(start + text.size() * 3);  // one unit never gives more than three bytes
    char* p = out.data() + start;
    auto put3 = [&p](char32_t c) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0x20 && c < 0x7F) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x20) {
            // Tab (0x09) becomes U+2409, written as the bytes E2 90 89.
            put3(0x2400 + c);
        } else if (c == 0x7F) {
            put3(0x2421);
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (isHighSurrogate(c) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            const char32_t cp =
                0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            *p++ = static_cast<char>(c - 0xDC00);  // the local name's own byte
        } else if (isHighSurrogate(c) || isLowSurrogate(c)) {
            // Reached only by unpaired surrogates outside U+DC80..U+DCFF, which stand for no byte.
            put3(0xFFFD);
        } else {
            put3(c);
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace

void appendJsonString(std::string& out, std::u16string_view text) {
    static const char hex[] = "0123456789abcdef";
    auto escapeUnit = [&out](char32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(unit >> shift) & 0xF]);
    };
    out.push_back('"');
    forEachCharacter(
        text,
        [&](char32_t c) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20)
                        escapeUnit(c);
                    else
                        common::appendUtf8(out, c);
            }
        },
        escapeUnit);
    out.push_back('"');
}

void appendTsvRow(std::string& out, const std::vector<std::u16string>& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Tabs go only between texts, so an empty row writes just the line end.
        if (i) out.push_back('\t');
        appendTsvTextTo(out, row[i]);
    }
    out += "\r\n";
}

void appendTsvLine(std::string& out, std::u16string_view text) {
    appendTsvTextTo(out, text);
    out.push_back('\n');
}

void appendJsonRow(std::string& out, const std::vector<std::u16string>& row) {
    static const char* const names[] = {"folder", "account", "type", "level", "inherited"};
    out.push_back('{');
    // Only the first five texts have names; a longer row's extra texts are left out, and a shorter
    // row's missing fields are absent.
    for (std::size_t i = 0; i < row.size() && i < 5; ++i) {
        if (i) out.push_back(',');
        out.push_back('"');
        out += names[i];
        out += "\":";
        appendJsonString(out, row[i]);
    }
    out += "}\n";
}

}  // namespace vellora::cli
