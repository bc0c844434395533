/*
 * Converts between UTF-8 and UTF-16 one code point at a time: decodeUtf8 reads one sequence and
 * appendUtf8 writes one, and the string functions join or split surrogate pairs on the UTF-16
 * side. The local-name pair keeps bytes that are not valid UTF-8 by mapping each stray byte b
 * (0x80..0xFF) to the unit 0xDC00 + b and back, so such names survive the round trip.
 */
#include "common/utf.h"

namespace vellora::common {

char32_t decodeUtf8(std::string_view s, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t extra;
    char32_t c;
    // The lead byte gives the length and its payload bits: 110xxxxx takes one continuation byte,
    // 1110xxxx two, 11110xxx three; a lone continuation byte or 0xF8..0xFF is malformed.
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        // A truncated sequence or a missing 10xxxxxx byte consumes only the lead, so the next byte
        // is decoded afresh.
        if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and surrogates: C0 80 decodes to 0, below 0x80,
    // and gives U+FFFD.
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += extra + 1;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string fromUtf8(std::string_view s) {
    std::u16string out;
    // Each byte gives at most one UTF-16 unit (four bytes give two), so the input size is enough.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = decodeUtf8(s, i);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string toUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        appendUtf8(out, c);
    }
    return out;
}

void localNameToUtf16(std::string_view bytes, std::u16string& out) {
    out.clear();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {  // the common case, without a call
            out.push_back(b);
            ++i;
            continue;
        }
        const std::size_t start = i;
        char32_t c = decodeUtf8(bytes, i);
        // Only a one-byte U+FFFD is a stray byte: a correctly encoded U+FFFD (EF BF BD) consumes
        // three bytes and is kept as the character.
        if (c == 0xFFFD && i - start == 1) {
            out.push_back(static_cast<char16_t>(0xDC00 + b));  // a stray byte, kept as is
        } else if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
}

std::string localPathToBytes(std::u16string_view s) {
    // Most paths are ASCII throughout: one byte per unit, without a call.
    std::string out(s.size(), '\0');
    std::size_t i = 0;
    for (; i < s.size() && s[i] < 0x80; ++i) out[i] = static_cast<char>(s[i]);
    if (i == s.size()) return out;
    out.resize(i);
    for (; i < s.size(); ++i) {
        char32_t c = s[i];
        // Units 0xDC80..0xDCFF are stray bytes from localNameToUtf16 and go back as the byte
        // itself.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        appendUtf8(out, c);
    }
    return out;
}

}  // namespace vellora::common
