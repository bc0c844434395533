#pragma once
// What both windows say about the server list file ("serverlist.txt") and its import.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "network/server_list_document.h"

namespace vellora::view {

// A server list file is far smaller than this; a bigger file is no server list.
inline constexpr std::int64_t kMaxServerListFileBytes = 16 * 1024 * 1024;

// The list the window keeps between runs, in the process's current directory.
inline constexpr std::u16string_view kServerListFileName = u"serverlist.txt";

// The open dialog of "Получить список серверов из файла".
inline constexpr std::u16string_view kImportTitle = u"Получить список серверов из текстового файла";
inline constexpr std::u16string_view kImportFilterName = u"TXT (текстовый файл) (*.txt)";
inline constexpr std::u16string_view kImportExtension = u"txt";

// Why a file is no server list: it is bigger than kMaxServerListFileBytes.
std::u16string tooBigReason();
// Why a document read from a file is not the whole file (empty when it is).
std::u16string cutReason(const network::ServerListDocument& doc);

// The kept list was not read (partly: `partly`), and will not be written at close.
std::u16string listKeptText(std::u16string_view path, bool partly, std::u16string_view reason);
// The list could not be written at close.
std::u16string listNotSavedText(std::u16string_view path, std::u16string_view reason);
// A list to import could not be read.
std::u16string importFailedText(std::u16string_view path, std::u16string_view reason);
// A list was imported: the editor's line count, and what the file held beyond the lines read.
std::u16string importedText(std::size_t lines, const network::ServerListDocument& doc);

}  // namespace vellora::view
