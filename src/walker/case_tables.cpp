/*
 * Keeps one process-wide set of case and delimiter tables. On first use they are filled with ASCII
 * and Latin-1 rules, and BuildCaseTables later overwrites them in place from a text service.
 * caseTables hands out that same object read-only, so readers see whatever was built last.
 */
#include "walker/case_tables.h"

#include <memory>
#include <string>

#include "platform/text_service.h"

namespace vellora::walker {
namespace {

bool asciiAlnum(char32_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

CaseTables& mutableTables() {
    // A function-local static, so it is built once with the language's thread-safe initialisation.
    // It lives on the heap because each wide array has 65536 entries.
    static const std::unique_ptr<CaseTables> tables = [] {
        auto t = std::make_unique<CaseTables>();
        for (int c = 0; c < 256; ++c) {
            auto b = static_cast<unsigned char>(c);
            t->ansiIdentity[c] = b;
            t->ansiLower[c] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : b;
            t->ansiDelimiter[c] = !asciiAlnum(static_cast<char32_t>(c));
            t->ansiToWide[c] = static_cast<char16_t>(c);
        }
        for (int u = 0; u < 65536; ++u) {
            auto w = static_cast<char16_t>(u);
            t->wideIdentity[u] = w;
            t->wideLower[u] = (u >= 'A' && u <= 'Z') ? static_cast<char16_t>(u + 32) : w;
            t->wideDelimiter[u] = !asciiAlnum(static_cast<char32_t>(u));
            t->wideToAnsi[u] = u < 256 ? static_cast<unsigned char>(u) : '?';
        }
        return t;
    }();
    return *tables;
}

}  // namespace

const CaseTables& caseTables() {
    return mutableTables();
}

void BuildCaseTables(const platform::TextService& text) {
    CaseTables& t = mutableTables();
    // The wide tables are rebuilt first, with every wideToAnsi entry reset to '?', so the byte
    // loop below fills in only the units the code page maps.
    for (int u = 0; u < 65536; ++u) {
        auto w = static_cast<char16_t>(u);
        t.wideIdentity[u] = w;
        t.wideLower[u] = text.lowerUnit(w);
        t.wideDelimiter[u] = !text.isAlnum(w);
        t.wideToAnsi[u] = '?';
    }
    for (int c = 0; c < 256; ++c) {
        auto b = static_cast<unsigned char>(c);
        char raw = static_cast<char>(b);
        std::u16string wide = text.fromAnsi(std::string_view(&raw, 1));
        // A byte that does not convert to exactly one unit maps to its own value.
        char16_t w = wide.size() == 1 ? wide[0] : static_cast<char16_t>(c);
        t.ansiToWide[c] = w;
        // When two bytes convert to the same unit, the later byte wins this entry.
        t.wideToAnsi[w] = b;
        t.ansiIdentity[c] = b;
        t.ansiDelimiter[c] = !text.isAlnum(w);
        // Lower-cased as text of the code page: a lower-case form the code page lacks leaves the
        // byte as it is.
        char16_t lw = text.lowerUnit(w);
        std::string back = text.toAnsi(std::u16string_view(&lw, 1));
        // A '?' coming back for a unit that is not '?' means the code page has no such character,
        // so the byte stays unchanged.
        if (back.size() == 1 && !(back[0] == '?' && lw != u'?'))
            t.ansiLower[c] = static_cast<unsigned char>(back[0]);
        else
            t.ansiLower[c] = b;
    }
}

}  // namespace vellora::walker
