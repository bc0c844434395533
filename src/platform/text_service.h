#pragma once
#include <string>
#include <string_view>

namespace vellora::platform {

// Character services: locale-aware lower-casing and the alphanumeric test on UTF-16 text, and the
// ANSI code page (windows-1251, the Russian one) in both directions.
class TextService {
  public:
    virtual ~TextService() = default;

    // Lower-cases a text in the Russian locale (Cyrillic and Latin letters fold alike).
    virtual std::u16string lower(std::u16string_view text) const = 0;
    // Lower-case form of one UTF-16 unit; a unit without one (or a lone surrogate) maps to itself.
    virtual char16_t lowerUnit(char16_t unit) const = 0;
    virtual bool isAlnum(char16_t unit) const = 0;

    // windows-1251; a character the code page lacks becomes '?'.
    virtual std::string toAnsi(std::u16string_view text) const = 0;
    virtual std::u16string fromAnsi(std::string_view bytes) const = 0;

    // The order of two texts in the Russian locale, ignoring case (negative, zero or positive).
    // By default the lower-cased texts unit by unit; the system's service collates.
    virtual int compareIgnoringCase(std::u16string_view a, std::u16string_view b) const {
        const std::u16string la = lower(a), lb = lower(b);
        return la < lb ? -1 : (lb < la ? 1 : 0);
    }
};

// The implementation for this operating system (ICU on Linux). Lives for the whole process.
const TextService& systemTextService();

}  // namespace vellora::platform
