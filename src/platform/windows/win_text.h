#pragma once
// UTF-16 texts of the core as the wide strings of the Windows API (both are UTF-16 here), and the
// system's own wording of an error code.
#include <windows.h>

#include <string>
#include <string_view>

namespace vellora::platform::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's wide characters are UTF-16");

inline std::wstring wide(std::u16string_view text) {
    return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline std::u16string narrow16(std::wstring_view text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

inline std::u16string narrow16(const wchar_t* text) {
    return text ? narrow16(std::wstring_view(text)) : std::u16string();
}

// FormatMessageW's text for a system error code, without its trailing line break and full stop
// spacing; codes the system has no text for are written as their number.
inline std::u16string errorText(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (n > 0 && buffer) text = narrow16(std::wstring_view(buffer, n));
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
        text.pop_back();
    if (text.empty()) {
        const std::string number = "error " + std::to_string(code);
        text.assign(number.begin(), number.end());
    }
    return text;
}

}  // namespace vellora::platform::windows
