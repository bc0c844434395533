#pragma once
#include <cstdio>
#include <string>
#include <string_view>

namespace vellora::platform {

// Shows an error to the user. May be called from any thread (a walker's worker reports a failed
// walk from its own thread); an implementation that needs its GUI thread marshals the call itself.
class MessageService {
  public:
    virtual ~MessageService() = default;
    virtual void showError(std::u16string_view text) const = 0;
};

// For programs without a window (the command-line scanner, tests): writes the text as one UTF-8
// line to standard error.
class StandardErrorMessageService final : public MessageService {
  public:
    void showError(std::u16string_view text) const override {
        std::string out;
        out.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            char32_t c = text[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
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
        out.push_back('\n');
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
};

}  // namespace vellora::platform
