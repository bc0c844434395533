/*
 * Moves the server editor's content between the rich-edit control and the core's
 * ServerListDocument as RTF: setDocument writes the document through the network codec and streams
 * it in, and documentOf streams the content out and parses it back. The line helpers measure lines
 * with EM_LINEINDEX and EM_LINELENGTH, and colour a line by selecting it, formatting the selection
 * and restoring the old selection. readServerListFile reads a file whole, up to a size limit, for
 * both ServerListFile and importServerList. When ServerListFile cannot load a file whole, it
 * remembers the path in kept_, and save then does not write to that path.
 */
#include "win32/server_list.h"

#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/output_file.h"
#include "view/server_list_texts.h"
#include "win32/dialogs.h"

namespace vellora::win32 {
namespace {

// Both converters reinterpret 16-bit code units; wchar_t and char16_t are both UTF-16 on Windows,
// so no character changes.
std::wstring wide(std::u16string_view text) {
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
std::u16string narrow(std::wstring_view text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

// Gets the system's text for an error code, or "error" followed by the number when there is none.
// Trailing CR, LF and full stops are stripped, so "Access is denied.\r\n" becomes "Access is
// denied".
std::wstring systemText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(error);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.'))
        text.pop_back();
    return text;
}

std::wstring fullPath(const std::wstring& path) {
    // The first call returns the needed size including the terminator; the second fills the buffer
    // and returns the length without the terminator, which the resize trims to. If the first call
    // fails, the path is returned as given.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(got);
    return full;
}

// The cursor for streamIn: the RTF bytes and how many of them have been handed over so far.
struct Reading {
    const std::string* bytes;
    std::size_t at = 0;
};

// EM_STREAMIN calls this repeatedly. Each call copies at most size bytes from the cursor, and a
// call that gives 0 bytes ends the stream.
DWORD CALLBACK streamIn(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
    auto* r = reinterpret_cast<Reading*>(cookie);
    const std::size_t n = std::min(static_cast<std::size_t>(size), r->bytes->size() - r->at);
    std::memcpy(buffer, r->bytes->data() + r->at, n);
    r->at += n;
    *done = static_cast<LONG>(n);
    return 0;
}

// EM_STREAMOUT calls this with each chunk of RTF; every chunk is appended, so the string ends up
// holding the whole output.
DWORD CALLBACK streamOut(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
    reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<const char*>(buffer),
                                                   static_cast<std::size_t>(size));
    *done = size;
    return 0;
}

}  // namespace

namespace server_list {

void setDocument(HWND editor, const network::ServerListDocument& doc) {
    // The RTF string lives until the synchronous EM_STREAMIN returns, which reads it through the
    // Reading cursor.
    const std::string rtf = network::writeRtfServerList(doc);
    Reading reading{&rtf};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&reading), 0, &streamIn};
    SendMessageW(editor, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
}

network::ServerListDocument documentOf(HWND editor) {
    std::string rtf;
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&rtf), 0, &streamOut};
    SendMessageW(editor, EM_STREAMOUT, SF_RTF, reinterpret_cast<LPARAM>(&stream));
    network::ServerListDocument doc = network::readRtfServerList(rtf);
    // The control keeps one last empty paragraph after the last line break of its text.
    while (!doc.lines.empty() && doc.lines.back().runs.empty()) doc.lines.pop_back();
    return doc;
}

void resetTypingColourIfEmpty(HWND editor) {
    // Only an empty editor is reset, because SCF_ALL would recolour every character if there were
    // any text.
    if (GetWindowTextLengthW(editor) != 0) return;
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    format.crTextColor = RGB(0, 0, 0);
    SendMessageW(editor, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
}

namespace {

COLORREF colorOf(std::uint32_t rgb) {
    // Splits 0xRRGGBB into a COLORREF, which keeps red in its lowest byte: 0xFF0000 becomes
    // RGB(255, 0, 0).
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

void colourRange(HWND editor, LONG from, LONG to, std::uint32_t colour) {
    // Colouring works on a selection, so the user's selection is saved, the range is selected
    // while the selection is hidden, the range is formatted, and the old selection is restored.
    CHARRANGE kept{};
    SendMessageW(editor, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&kept));
    CHARRANGE line{from, to};
    SendMessageW(editor, EM_HIDESELECTION, TRUE, 0);
    SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&line));
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    format.crTextColor = colorOf(colour);
    SendMessageW(editor, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&kept));
    SendMessageW(editor, EM_HIDESELECTION, FALSE, 0);
}

// The first and the end character of a line counted from 0; no value beyond the last line.
std::optional<std::pair<LONG, LONG>> lineRange(HWND editor, int index) {
    // lineCount leaves out the empty last paragraph, so that paragraph gets no range.
    if (index < 0 || index >= lineCount(editor)) return std::nullopt;
    const auto first = static_cast<LONG>(SendMessageW(editor, EM_LINEINDEX, index, 0));
    if (first < 0) return std::nullopt;
    // EM_LINELENGTH takes a character index, not a line number, and the length it gives excludes
    // the line break.
    const auto length = static_cast<LONG>(SendMessageW(editor, EM_LINELENGTH, first, 0));
    return std::pair{first, first + length};
}

}  // namespace

void setTypingColour(HWND editor, std::uint32_t colour) {
    CHARRANGE selection{};
    SendMessageW(editor, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    // With a selection the function returns early; with only a caret, SCF_SELECTION sets the
    // format of the text typed next.
    if (selection.cpMin != selection.cpMax) return;
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    format.crTextColor = colorOf(colour);
    SendMessageW(editor, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

int lineCount(HWND editor) {
    // EM_GETLINECOUNT counts the empty paragraph after a final line break and returns 1 for an
    // empty editor. An empty last line is dropped here, so "a\rb\r" gives 2 and an empty editor
    // gives 0.
    auto count = static_cast<int>(SendMessageW(editor, EM_GETLINECOUNT, 0, 0));
    if (count > 0) {
        const auto last = SendMessageW(editor, EM_LINEINDEX, count - 1, 0);
        if (last >= 0 && SendMessageW(editor, EM_LINELENGTH, last, 0) == 0) --count;
    }
    return count;
}

std::u16string lineText(HWND editor, int index) {
    const auto range = lineRange(editor, index);
    if (!range || range->second <= range->first) return {};
    // One extra character is allocated for the terminator that EM_GETTEXTRANGE writes; the string
    // is then resized to the count it reports.
    std::wstring text(static_cast<std::size_t>(range->second - range->first) + 1, L'\0');
    TEXTRANGEW request{{range->first, range->second}, text.data()};
    const auto got = SendMessageW(editor, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(got, 0)));
    return narrow(text);
}

void markServerLineRed(HWND editor, int line) {
    const auto range = lineRange(editor, line - 1);
    if (!range) return;
    colourRange(editor, range->first, range->second, network::kRed);
    CHARRANGE caret{range->first, range->first};
    SendMessageW(editor, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&caret));
    setTypingColour(editor, network::kBlack);
}

void markServerLineAnswered(HWND editor, int line) {
    const auto range = lineRange(editor, line - 1);
    if (!range) return;
    // A line already black is left alone: each recolouring is an edit of its own (an undo step).
    if (lineHasRed(editor, line - 1))
        colourRange(editor, range->first, range->second, network::kBlack);
}

bool lineHasRed(HWND editor, int index) {
    // The whole editor is streamed out and parsed just to look at one line, so each call costs as
    // much as the editor's full text.
    const network::ServerListDocument doc = documentOf(editor);
    if (index < 0 || static_cast<std::size_t>(index) >= doc.lines.size()) return false;
    for (const auto& run : doc.lines[static_cast<std::size_t>(index)].runs)
        if (run.colour == network::kRed) return true;
    return false;
}

int lineAt(HWND editor, POINT client) {
    POINTL at{client.x, client.y};
    const auto character = SendMessageW(editor, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&at));
    const auto line = SendMessageW(editor, EM_EXLINEFROMCHAR, 0, character);
    if (line < 0 || line >= lineCount(editor)) return -1;
    // The nearest character is also found for a point below the text: the point must lie between
    // the line's top and the next line's (or, for the last line, as far below as the line above).
    auto top = [&](LRESULT l) {
        POINTL p{};
        SendMessageW(editor, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p),
                     SendMessageW(editor, EM_LINEINDEX, static_cast<WPARAM>(l), 0));
        return p.y;
    };
    const LONG y = top(line);
    const LRESULT lines = SendMessageW(editor, EM_GETLINECOUNT, 0, 0);
    LONG height = 0;
    // The line's height is the gap to the next line's top, or for the last line the gap from the
    // line above. With a single line the height stays 0 and only the top is checked.
    if (line + 1 < lines)
        height = top(line + 1) - y;
    else if (line > 0)
        height = y - top(line - 1);
    if (client.y < y || (height > 0 && client.y >= y + height)) return -1;
    return static_cast<int>(line);
}

}  // namespace server_list

std::optional<network::ServerListDocument> readServerListFile(const std::wstring& path,
                                                              std::wstring& error) {
    // Sharing both read and write lets the file be read while another program has it open for
    // writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = systemText(GetLastError());
        return std::nullopt;
    }
    // Not every file tells its size (a pipe): read one byte beyond the limit to know.
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
            error = systemText(GetLastError());
            CloseHandle(file);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, got);
        // The size is checked after each chunk, so at most one chunk past the limit is held before
        // reading stops.
        if (static_cast<std::int64_t>(bytes.size()) > view::kMaxServerListFileBytes) {
            CloseHandle(file);
            error = wide(view::tooBigReason());
            return std::nullopt;
        }
    }
    CloseHandle(file);
    return network::readServerList(bytes);
}

void ServerListFile::load(HWND owner, HWND editor) {
    const std::wstring path = fullPath(wide(view::kServerListFileName));
    // A missing file is not an error: the editor keeps what it has and kept_ stays empty, so save
    // writes the file.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;  // the first run here
    std::wstring error;
    const auto doc = readServerListFile(path, error);
    // A file that was read but cut short (cutReason not empty) also ends in the warning, with doc
    // set; only a whole read returns early.
    if (doc) {
        server_list::setDocument(editor, *doc);
        error = wide(view::cutReason(*doc));
        if (error.empty()) return;
    }
    // Writing the editor back would lose what was not read.
    kept_ = path;
    const std::wstring message =
        wide(view::listKeptText(narrow(kept_), doc.has_value(), narrow(error)));
    // Over the window once it is on screen, not before it.
    Dialogs::warning(owner, message);
}

void ServerListFile::save(HWND owner, HWND editor) {
    const std::wstring path = fullPath(wide(view::kServerListFileName));
    // Nothing is written when the path is the one kept at load.
    if (!kept_.empty() && platform::sameOutputFile(narrow(path), narrow(kept_))) return;
    const std::string rtf = network::writeRtfServerList(server_list::documentOf(editor));
    std::u16string reason;
    std::unique_ptr<platform::OutputFile> file = platform::createOutputFile(narrow(path), reason);
    bool ok = file != nullptr;
    if (ok) {
        // commit runs only after write succeeds; when either step fails, the file supplies the
        // reason.
        ok = file->write(rtf.data(), rtf.size()) && file->commit();
        if (!ok) reason = file->error();
    }
    if (!ok) Dialogs::error(owner, wide(view::listNotSavedText(narrow(path), reason)));
}

void importServerList(HWND owner, HWND editor) {
    // The filter is built as the name, a null, "*." with the extension, and another null.
    std::wstring filter = wide(view::kImportFilterName);
    filter.push_back(L'\0');
    filter += L"*.";
    filter += wide(view::kImportExtension);
    filter.push_back(L'\0');
    const std::optional<std::wstring> path =
        Dialogs::openFile(owner, wide(view::kImportTitle), filter, wide(view::kImportExtension));
    if (!path) return;
    std::wstring error;
    const auto doc = readServerListFile(*path, error);
    if (!doc) {
        Dialogs::error(owner, wide(view::importFailedText(narrow(*path), narrow(error))));
        return;
    }
    server_list::setDocument(editor, *doc);
    // The count is taken from the editor after loading, so it is the number of lines the control
    // holds, as documentOf trims them.
    const std::size_t lines = server_list::documentOf(editor).lines.size();
    Dialogs::information(owner, wide(view::importedText(lines, *doc)));
}

}  // namespace vellora::win32
