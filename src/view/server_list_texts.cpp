/*
 * Builds the Russian messages about the server list file: why a file was rejected or cut short,
 * and the full texts for keeping, saving and importing the list. Pieces are joined by
 * concatenation, and numbers are formatted by hand into decimal digits.
 */
#include "view/server_list_texts.h"

namespace vellora::view {
namespace {

// Prepends digits from the least significant one upward, and the do-while makes 0 give "0".
// Example: 305 gives "5", then "05", then "305".
std::u16string number(std::uint64_t n) {
    std::u16string text;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n);
    return text;
}

std::u16string joined(std::initializer_list<std::u16string_view> parts) {
    std::u16string text;
    for (std::u16string_view part : parts) text += part;
    return text;
}

}  // namespace

std::u16string tooBigReason() {
    // The limit is shown in whole megabytes by integer division: 16 * 1024 * 1024 / (1024 * 1024)
    // gives 16.
    return joined({u"файл больше ", number(kMaxServerListFileBytes / (1024 * 1024)),
                   u" МБ — это не список серверов"});
}

std::u16string cutReason(const network::ServerListDocument& doc) {
    // EndsEarly leaves the switch and reaches the final return, as does any value not listed among
    // the cases.
    switch (doc.cut) {
        case network::ListCut::None:
            return {};
        case network::ListCut::TooManyLines:
            return joined({u"в нём больше ", number(network::kMaxServerLines), u" строк"});
        case network::ListCut::LineTooLong:
            return joined(
                {u"в нём есть строка длиннее ", number(network::kMaxLineLength), u" знаков"});
        case network::ListCut::EndsEarly:
            break;
    }
    return u"файл обрывается, не дойдя до конца списка";
}

std::u16string listKeptText(std::u16string_view path, bool partly, std::u16string_view reason) {
    return joined({u"Файл списка серверов «", path, u"» ",
                   partly ? u"прочитан не целиком" : u"не прочитан", u": ", reason,
                   u".\nПри закрытии программы этот файл не будет перезаписан, изменения "
                   u"списка серверов не сохранятся."});
}

std::u16string listNotSavedText(std::u16string_view path, std::u16string_view reason) {
    return joined({u"Не удалось сохранить список серверов в файл «", path, u"»:\n", reason});
}

std::u16string importFailedText(std::u16string_view path, std::u16string_view reason) {
    return joined({u"Не удалось прочитать файл «", path, u"»:\n", reason});
}

std::u16string importedText(std::size_t lines, const network::ServerListDocument& doc) {
    std::u16string text = joined({u"Готово!\nКоличество добавленных серверов: ", number(lines)});
    // The cut note is added only when cutReason is non-empty, that is when doc.cut is not None.
    if (const std::u16string cut = cutReason(doc); !cut.empty())
        text += joined({u"\n\nФайл прочитан не целиком: ", cut, u"."});
    return text;
}

}  // namespace vellora::view
