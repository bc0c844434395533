/*
 * Turns a UTF-16 string, a list of them or a list of such lists into JSON text, one char16_t at a
 * time. The list forms put ", " between quoted items inside brackets, and the nested form calls
 * the list form once per row.
 */
#pragma once
// Texts as Python's json.dumps writes them (ensure_ascii, default separators), so that a test can
// compare what a Python reader printed with what it expects, byte for byte.
#include <cstdio>
#include <string>
#include <vector>

namespace vellora::testing {

inline std::string pythonJson(const std::u16string& text) {
    std::string out = "\"";
    for (char16_t c : text) {
        switch (c) {
            case u'"':
                out += "\\\"";
                break;
            case u'\\':
                out += "\\\\";
                break;
            case u'\n':
                out += "\\n";
                break;
            case u'\r':
                out += "\\r";
                break;
            case u'\t':
                out += "\\t";
                break;
            case u'\b':
                out += "\\b";
                break;
            case u'\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || c > 0x7E) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
                    out += buffer;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

inline std::string pythonJson(const std::vector<std::u16string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + pythonJson(texts[i]);
    return out + "]";
}

inline std::string pythonJson(const std::vector<std::vector<std::u16string>>& rows) {
    std::string out = "[";
    // Each row becomes an inner list, so {{a},{b, c}} gives [["a"], ["b", "c"]].
    for (std::size_t i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + pythonJson(rows[i]);
    return out + "]";
}

}  // namespace vellora::testing
