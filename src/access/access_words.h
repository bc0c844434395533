#pragma once
// Effective rights in the words users read them in. Standard C++ only.
#include <cstdint>
#include <string>

namespace vellora::access {

inline constexpr std::u16string_view kNoAccessText = u"нет доступа";
inline constexpr std::u16string_view kShareRefusedText =
    u"не удалось прочитать разрешения общего ресурса";

// The matrix's access-level words for a granted mask; "нет доступа" when nothing is granted.
std::u16string effectiveLevelText(std::uint32_t granted);

// A share entry's rights as share permissions are named: "Полный доступ", "Изменение",
// "Чтение", any other mask "особые разрешения". Generic bits are mapped first.
std::u16string shareRightsText(std::uint32_t mask);

// The specific rights of a mask, each in a few words ("чтение данных, запись данных, удаление,
// смена разрешений"), in the order of their bits; generic bits are named as such.
std::u16string rightsText(std::uint32_t mask);

// Over the network a person gets what both the share and the folder allow.
inline std::uint32_t networkAccess(std::uint32_t share, std::uint32_t folder) {
    return share & folder;
}

}  // namespace vellora::access
