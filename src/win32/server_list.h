#pragma once
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "network/server_list_document.h"

namespace vellora::win32 {

// The server editor CBServerName, a rich-edit control: its content goes in and out as Rich Text
// Format (EM_STREAMIN / EM_STREAMOUT), read and written by the core's codec, so a list written by
// either window opens in the other with the same lines and colours.
namespace server_list {

// Replaces the editor's content by the document's lines and colours.
void setDocument(HWND editor, const network::ServerListDocument& doc);
// The editor's lines with their colours.
network::ServerListDocument documentOf(HWND editor);
// An emptied editor types in black again, whatever colour its last text had.
void resetTypingColourIfEmpty(HWND editor);
// The caret types in this colour (0xRRGGBB); left alone while text is selected, which would be
// recoloured.
void setTypingColour(HWND editor, std::uint32_t colour);

// Lines, without the empty paragraph after a last line break; index from 0.
int lineCount(HWND editor);
std::u16string lineText(HWND editor, int index);
// A server that gave no shares: its line (counted from 1) turns red and the caret goes to its
// start, typing in black.
void markServerLineRed(HWND editor, int line);
// A server that answered: a red line turns black again; the caret and selection stay.
void markServerLineAnswered(HWND editor, int line);
// Whether any of line `index` (from 0) is red.
bool lineHasRed(HWND editor, int index);
// The line (from 0) under a point of the editor's client area; -1 below the last line.
int lineAt(HWND editor, POINT client);

}  // namespace server_list

// Reads a server list file (Rich Text Format or plain text). Without a document, error says why.
std::optional<network::ServerListDocument> readServerListFile(const std::wstring& path,
                                                              std::wstring& error);

// "serverlist.txt" in the current directory, as the window keeps it: read once when the window is
// first shown, written once when it closes.
class ServerListFile {
  public:
    // A missing file leaves the editor as it is. A file that is there but cannot be read, or not
    // whole, is kept as it is: it is not written at close, and a message says so, once.
    void load(HWND owner, HWND editor);
    // The editor's whole content, written whole or not at all; a failure is shown with its reason.
    void save(HWND owner, HWND editor);

  private:
    std::wstring kept_;
};

// "Получить список серверов из файла": a list chosen in the open dialog replaces the editor's
// content, and the number of lines is shown.
void importServerList(HWND owner, HWND editor);

}  // namespace vellora::win32
