#include "scan/access_text.h"

namespace vellora::scan {

std::u16string AccessLevelText(std::uint32_t mask) {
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
            return u"особые разрешения";
    }
}

std::u16string AccessTypeText(std::uint8_t type) {
    if (type == 0) return u"Разрешено";
    if (type == 1) return u"Запрещено";
    return u"Другое";
}

std::u16string InheritanceText(std::uint8_t flags) {
    return (flags & 0x10) ? u"Да" : u"Нет";
}

std::u16string SidToStr(const platform::Sid& sid) {
    auto text = platform::sidToString(sid);
    return text ? *text : std::u16string();
}

bool IsOrdinaryAccountSidText(std::u16string_view sidText) {
    return sidText.size() >= 14 && sidText.size() <= 49;
}

std::u16string DecimalText(std::int64_t value) {
    std::string s = std::to_string(value);
    return std::u16string(s.begin(), s.end());
}

}  // namespace vellora::scan
