/*
 * Maps access masks to the Russian words shown to users: a level for effective rights, a share
 * permission name, or a list of individual rights.
 */
#include "access/access_words.h"

#include "access/access_check.h"
#include "scan/access_text.h"

namespace vellora::access {

std::u16string effectiveLevelText(std::uint32_t granted) {
    // Zero is handled here, so accessLevelText is never called with an empty mask.
    if (granted == 0) return std::u16string(kNoAccessText);
    return scan::accessLevelText(granted);
}

std::u16string shareRightsText(std::uint32_t mask) {
    // Only exact masks match a name after mapping; GENERIC_READ alone maps to 0x120089, which
    // lacks the traverse bit of 0x1200A9 and so reads as "особые разрешения".
    switch (mapGenericRights(mask, kShareMapping)) {
        case 0x1F01FF:
            return u"Полный доступ";
        case 0x1301BF:
            return u"Изменение";
        case 0x1200A9:
            return u"Чтение";
        default:
            return u"особые разрешения";
    }
}

std::u16string rightsText(std::uint32_t mask) {
    static const struct {
        std::uint32_t bit;
        const char16_t* words;
    } rights[] = {
        {0x1, u"чтение данных"},           {0x2, u"запись данных"},
        {0x4, u"дозапись данных"},         {0x8, u"чтение доп. атрибутов"},
        {0x10, u"запись доп. атрибутов"},  {0x20, u"выполнение и обзор папок"},
        {0x40, u"удаление вложенных"},     {0x80, u"чтение атрибутов"},
        {0x100, u"запись атрибутов"},      {0x10000, u"удаление"},
        {0x20000, u"чтение разрешений"},   {0x40000, u"смена разрешений"},
        {0x80000, u"смена владельца"},     {kGenericRead, u"общее чтение"},
        {kGenericWrite, u"общая запись"},  {kGenericExecute, u"общее выполнение"},
        {kGenericAll, u"все общие права"},
    };
    std::u16string out;
    for (const auto& r : rights) {
        // Bits missing from the table are not named at all.
        if (!(mask & r.bit)) continue;
        if (!out.empty()) out += u", ";
        out += r.words;
    }
    // Synchronize alone, or nothing at all.
    return out.empty() ? std::u16string(u"нет прав") : out;
}

}  // namespace vellora::access
