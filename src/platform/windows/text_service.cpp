// Character services of the system: its lower-casing and alphanumeric test, the Russian ANSI code
// page and the Russian sort order.
#include "platform/text_service.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace vellora::platform {
namespace {

// This fixed code page is used for every ANSI conversion here, whatever the system's active ANSI
// code page is.
constexpr UINT kRussianCodePage = 1251;
// Russian locale with the default sort, used by compareIgnoringCase whatever the user's own locale
// is.
constexpr LCID kRussian = MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA), SORT_DEFAULT);

class WindowsTextService final : public TextService {
  public:
    // Unit for unit: the text keeps its length, so lowered texts compare position by position.
    std::u16string lower(std::u16string_view text) const override {
        std::wstring w = windows::wide(text);
        // The copy is lowered in place, and an empty text skips the call.
        if (!w.empty()) CharLowerBuffW(w.data(), static_cast<DWORD>(w.size()));
        return windows::narrow16(w);
    }

    char16_t lowerUnit(char16_t unit) const override {
        // Surrogate halves come back unchanged, so one unit of a pair is never lowered on its own.
        if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
        wchar_t w = static_cast<wchar_t>(unit);
        CharLowerBuffW(&w, 1);
        return static_cast<char16_t>(w);
    }

    bool isAlnum(char16_t unit) const override {
        // A surrogate half is never alphanumeric here, even when its pair forms a letter.
        if (unit >= 0xD800 && unit <= 0xDFFF) return false;
        return IsCharAlphaNumericW(static_cast<wchar_t>(unit)) != 0;
    }

    std::string toAnsi(std::u16string_view text) const override {
        // Empty input returns early, because a size query of zero would also read as failure.
        if (text.empty()) return {};
        const std::wstring w = windows::wide(text);
        // No best fit: a character the code page lacks becomes '?', never a look-alike letter.
        const int n = WideCharToMultiByte(kRussianCodePage, WC_NO_BEST_FIT_CHARS, w.data(),
                                          static_cast<int>(w.size()), nullptr, 0, "?", nullptr);
        // n is the byte count from the size query; zero or a failure gives an empty result. The
        // second call fills exactly n bytes with no terminator, because the input length is passed
        // explicitly.
        std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
        if (n > 0)
            WideCharToMultiByte(kRussianCodePage, WC_NO_BEST_FIT_CHARS, w.data(),
                                static_cast<int>(w.size()), out.data(), n, "?", nullptr);
        return out;
    }

    std::u16string fromAnsi(std::string_view bytes) const override {
        if (bytes.empty()) return {};
        // With no flags, invalid bytes are not rejected. The same two-pass sizing as toAnsi
        // follows.
        const int n = MultiByteToWideChar(kRussianCodePage, 0, bytes.data(),
                                          static_cast<int>(bytes.size()), nullptr, 0);
        std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
        if (n > 0)
            MultiByteToWideChar(kRussianCodePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                out.data(), n);
        return windows::narrow16(out);
    }

    int compareIgnoringCase(std::u16string_view a, std::u16string_view b) const override {
        const std::wstring wa = windows::wide(a), wb = windows::wide(b);
        const int r =
            CompareStringW(kRussian, NORM_IGNORECASE, wa.data(), static_cast<int>(wa.size()),
                           wb.data(), static_cast<int>(wb.size()));
        // CompareStringW returns 0 on failure, and the base class's comparison decides then.
        if (r == 0) return TextService::compareIgnoringCase(a, b);
        // CSTR_LESS_THAN becomes -1, CSTR_GREATER_THAN becomes 1, and CSTR_EQUAL becomes 0.
        return r == CSTR_LESS_THAN ? -1 : (r == CSTR_GREATER_THAN ? 1 : 0);
    }
};

}  // namespace

const TextService& systemTextService() {
    // One stateless instance is initialised on the first call and shared by reference.
    static const WindowsTextService service;
    return service;
}

}  // namespace vellora::platform
