#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/folder_security.h"

namespace vellora::scan {

inline constexpr std::u16string_view kSpecialPermissionsText = u"особые разрешения";

// The named access level of a whole access mask ("особые разрешения" when it names none).
std::u16string accessLevelText(std::uint32_t mask);

// "Разрешено", "Запрещено" or "Другое" by entry type.
std::u16string accessTypeText(std::uint8_t type);

// "Да" for an inherited entry, "Нет" otherwise.
std::u16string inheritanceText(std::uint8_t flags);

// The SID's standard text, or an empty text when the SID is not valid.
std::u16string SidToStr(const common::Sid& sid);

// Ordinary accounts have SID texts of 14 to 49 characters (domain and local accounts); shorter
// and longer ones (well-known and built-in SIDs, unconvertible SIDs) count as system accounts.
// Local Unix accounts (S-1-22-1-uid, S-1-22-2-gid) are ordinary by their id instead.
bool isOrdinaryAccount(const common::Sid& sid);

// Entries holding only generic or nearly no rights give no row.
inline bool maskYieldsRow(std::uint32_t mask) {
    return mask > 2 && mask < 0x10000000u;
}

// Fixed texts of the reader and the build.
inline constexpr std::u16string_view kErrorText = u"ошибка";
inline constexpr std::u16string_view kFolderAccessErrorText = u"ошибка доступа к папке";
inline constexpr std::u16string_view kSidUnknownText = u"SID не определен";
inline constexpr std::u16string_view kEmptyAclMessage = u"Список доступа пуст";
inline constexpr std::u16string_view kAclInfoMessage =
    u"Не получилось определить информацию об ACL";
inline constexpr std::u16string_view kCurrentFolderPrefix = u"Текущая папка: ";
inline constexpr std::u16string_view kFoldersDonePrefix = u"Папок обработано: ";
inline constexpr std::u16string_view kStatusWorking = u"Статус: работаем...";
inline constexpr std::u16string_view kStatusCancelled = u"Статус: отменено!";
inline constexpr std::u16string_view kStatusFinished = u"Статус: завершено!";
// A build whose walk could not list some folders: what lies below them is missing.
inline constexpr std::u16string_view kStatusIncompletePrefix =
    u"Статус: завершено не полностью! Не удалось получить список вложенных папок: ";

std::u16string decimalText(std::int64_t value);

}  // namespace vellora::scan
