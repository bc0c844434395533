#include "access/access_words.h"

#include "access/access_check.h"
#include "scan/access_text.h"

namespace vellora::access {

std::u16string effectiveLevelText(std::uint32_t granted) {
    if (granted == 0) return std::u16string(kNoAccessText);
    return scan::accessLevelText(granted);
}

std::u16string shareRightsText(std::uint32_t mask) {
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

}  // namespace vellora::access
