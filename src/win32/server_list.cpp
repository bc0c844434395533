#include "win32/server_list.h"

#include <richedit.h>

#include <cstring>

#include "platform/output_file.h"
#include "view/server_list_texts.h"
#include "win32/dialogs.h"

namespace vellora::win32 {
namespace {

std::wstring wide(std::u16string_view text) {
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
std::u16string narrow(std::wstring_view text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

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
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (!n) return path;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    full.resize(got);
    return full;
}

struct Reading {
    const std::string* bytes;
    std::size_t at = 0;
};

DWORD CALLBACK streamIn(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
    auto* r = reinterpret_cast<Reading*>(cookie);
    const std::size_t n = std::min(static_cast<std::size_t>(size), r->bytes->size() - r->at);
    std::memcpy(buffer, r->bytes->data() + r->at, n);
    r->at += n;
    *done = static_cast<LONG>(n);
    return 0;
}

DWORD CALLBACK streamOut(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* done) {
    reinterpret_cast<std::string*>(cookie)->append(reinterpret_cast<const char*>(buffer),
                                                   static_cast<std::size_t>(size));
    *done = size;
    return 0;
}

}  // namespace

namespace server_list {

void setDocument(HWND editor, const network::ServerListDocument& doc) {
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
    if (GetWindowTextLengthW(editor) != 0) return;
    CHARFORMAT2W format{};
    format.cbSize = sizeof(format);
    format.dwMask = CFM_COLOR;
    format.crTextColor = RGB(0, 0, 0);
    SendMessageW(editor, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&format));
}

}  // namespace server_list

std::optional<network::ServerListDocument> readServerListFile(const std::wstring& path,
                                                              std::wstring& error) {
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
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;  // the first run here
    std::wstring error;
    const auto doc = readServerListFile(path, error);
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
    if (!kept_.empty() && platform::sameOutputFile(narrow(path), narrow(kept_))) return;
    const std::string rtf = network::writeRtfServerList(server_list::documentOf(editor));
    std::u16string reason;
    std::unique_ptr<platform::OutputFile> file = platform::createOutputFile(narrow(path), reason);
    bool ok = file != nullptr;
    if (ok) {
        ok = file->write(rtf.data(), rtf.size()) && file->commit();
        if (!ok) reason = file->error();
    }
    if (!ok) Dialogs::error(owner, wide(view::listNotSavedText(narrow(path), reason)));
}

void importServerList(HWND owner, HWND editor) {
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
    const std::size_t lines = server_list::documentOf(editor).lines.size();
    Dialogs::information(owner, wide(view::importedText(lines, *doc)));
}

}  // namespace vellora::win32
