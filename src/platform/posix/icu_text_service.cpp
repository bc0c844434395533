#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <unordered_map>
#include <vector>

#include "platform/text_service.h"

namespace vellora::platform {
namespace {

// ICU underneath; the code page tables are built once, so every call is thread-safe.
class IcuTextService final : public TextService {
  public:
    IcuTextService() {
        UErrorCode status = U_ZERO_ERROR;
        UConverter* cnv = ucnv_open("windows-1251", &status);
        for (int b = 0; b < 256; ++b) {
            char16_t unit = static_cast<char16_t>(b);
            if (U_SUCCESS(status) && b >= 0x80) {
                UErrorCode s = U_ZERO_ERROR;
                char in = static_cast<char>(b);
                UChar out[4];
                int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &s);
                // Bytes the code page leaves undefined (0x98) pass through as C1 controls.
                if (U_SUCCESS(s) && n == 1 && out[0] != 0xFFFD && out[0] != 0x1A) unit = out[0];
            }
            toUnicode_[b] = unit;
            fromUnicode_.emplace(unit, static_cast<char>(b));
        }
        if (cnv) ucnv_close(cnv);
    }

    // Simple (one-to-one) case mapping, code point by code point, as the system's lower-casing
    // does: the result is exactly as long as the text ("İ" gives "i", not "i" + a combining dot),
    // so lowered texts compare position by position with other lowered texts.
    std::u16string lower(std::u16string_view text) const override {
        std::u16string out(text);
        for (size_t i = 0; i < out.size(); ++i) {
            const char16_t u = out[i];
            if (U16_IS_LEAD(u) && i + 1 < out.size() && U16_IS_TRAIL(out[i + 1])) {
                const UChar32 l = u_tolower(U16_GET_SUPPLEMENTARY(u, out[i + 1]));
                if (l > 0xFFFF) {
                    out[i] = U16_LEAD(l);
                    out[i + 1] = U16_TRAIL(l);
                }
                ++i;
            } else {
                out[i] = lowerUnit(u);
            }
        }
        return out;
    }

    char16_t lowerUnit(char16_t unit) const override {
        if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
        UChar32 l = u_tolower(unit);
        return l <= 0xFFFF ? static_cast<char16_t>(l) : unit;
    }

    bool isAlnum(char16_t unit) const override {
        if (unit >= 0xD800 && unit <= 0xDFFF) return false;
        return u_isalnum(unit) != 0;
    }

    std::string toAnsi(std::u16string_view text) const override {
        std::string out;
        out.reserve(text.size());
        for (char16_t u : text) {
            auto it = fromUnicode_.find(u);
            out.push_back(it != fromUnicode_.end() ? it->second : '?');
        }
        return out;
    }

    std::u16string fromAnsi(std::string_view bytes) const override {
        std::u16string out;
        out.reserve(bytes.size());
        for (char c : bytes) out.push_back(toUnicode_[static_cast<unsigned char>(c)]);
        return out;
    }

    // ICU's Russian collation at secondary strength: letters and accents count, case does not.
    // Latin stays before Cyrillic, as the system's Russian sort order has it (ICU's Russian
    // tailoring would put Cyrillic first).
    int compareIgnoringCase(std::u16string_view a, std::u16string_view b) const override {
        UCollator* collator = russianCollator();
        if (!collator) return TextService::compareIgnoringCase(a, b);
        switch (ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                             static_cast<int32_t>(b.size()))) {
            case UCOL_LESS:
                return -1;
            case UCOL_GREATER:
                return 1;
            default:
                return 0;
        }
    }

  private:
    // A collator is not to be shared between threads: one per thread, made on first use.
    static UCollator* russianCollator() {
        struct Owned {
            UCollator* collator = nullptr;
            Owned() {
                UErrorCode status = U_ZERO_ERROR;
                collator = ucol_open("ru", &status);
                if (U_FAILURE(status)) {
                    if (collator) ucol_close(collator);
                    collator = nullptr;
                    return;
                }
                ucol_setStrength(collator, UCOL_SECONDARY);
                const int32_t rootOrder[] = {UCOL_REORDER_CODE_NONE};
                ucol_setReorderCodes(collator, rootOrder, 1, &status);
            }
            ~Owned() {
                if (collator) ucol_close(collator);
            }
        };
        thread_local Owned owned;
        return owned.collator;
    }

    std::array<char16_t, 256> toUnicode_{};
    std::unordered_map<char16_t, char> fromUnicode_;
};

}  // namespace

const TextService& systemTextService() {
    static const IcuTextService service;
    return service;
}

}  // namespace vellora::platform
