#include "scan/access_text.h"

namespace vellora::scan {

std::u16string accessLevelText(std::uint32_t mask) {
    switch (mask) {
        case 0x1F01FF:
        case 0xF01FF:
            return u"полный";
        case 0x1301BF:
        case 0x301BF:
            return u"изменение";
        case 0x1200A9:
        case 0x200A9:
            return u"чтение и выполнение";
        case 0x120089:
            return u"чтение";
        case 0x100116:
            return u"запись";
        case 0x12019F:
            return u"изменение без удаления";
        case 0x13019F:
            return u"изменение без удаления дочерних папок и файлов";
        case 0x100001:
            return u"список содержимого папки";
        case 0x100004:
            return u"создание папок";
        case 0x4:
        case 0x6:
            // The first letter is a Latin c: the text users have always seen for these masks.
            return u"c\u043E\u0437\u0434\u0430\u043D\u0438\u0435 \u043F\u0430\u043F\u043E\u043A "
                   u"\u0438 \u0444\u0430\u0439\u043B\u043E\u0432";
        default:
            return std::u16string(kSpecialPermissionsText);
    }
}

std::u16string accessTypeText(std::uint8_t type) {
    if (type == 0) return u"Разрешено";
    if (type == 1) return u"Запрещено";
    return u"Другое";
}

std::u16string inheritanceText(std::uint8_t flags) {
    return (flags & 0x10) ? u"Да" : u"Нет";
}

std::u16string SidToStr(const common::Sid& sid) {
    auto text = common::sidToString(sid);
    return text ? *text : std::u16string();
}

bool isOrdinaryAccount(const common::Sid& sid) {
    // Local users and groups as Samba maps them (S-1-22-1-uid, S-1-22-2-gid): Debian gives
    // people the ids 1000 to 59999; the rest belong to the system (root, daemons, nobody).
    const auto& sub = sid.subAuthorities;
    if (sid.revision == 1 && sid.authority == 22 && sub.size() == 2 && (sub[0] == 1 || sub[0] == 2))
        return sub[1] >= 1000 && sub[1] <= 59999;
    const std::size_t length = SidToStr(sid).size();
    return length >= 14 && length <= 49;
}

std::u16string decimalText(std::int64_t value) {
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

}  // namespace vellora::scan
