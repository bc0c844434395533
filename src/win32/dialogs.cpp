/*
 * Implements the window's message boxes, file dialogs and folder opening, each of which first
 * checks a process-wide script pointer. While a script is set, messages and dialog titles are
 * appended to it, file dialogs take their answers from its queue and folders are recorded rather
 * than opened. Without one the calls go to MessageBoxW, the common open and save dialogs and
 * ShellExecuteW.
 */
#include "win32/dialogs.h"

#include <commdlg.h>
#include <shellapi.h>

#include <exception>
#include <stdexcept>

namespace vellora::win32 {
namespace {

// Set and cleared through setScript; null means the real dialogs are shown.
Dialogs::Script* currentScript = nullptr;

// The boxes carry the program's title, as the task bar does.
constexpr wchar_t kBoxTitle[] = L"Vellora";

// With -1 as the length the first call counts the terminating zero, so the string gets n - 1
// characters and the second call writes the zero into the place std::wstring keeps after its last
// character. A failed count (n of 0) gives an empty string.
std::wstring widen(const char* text) {
    // what() of our own errors is UTF-8.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
    return out;
}

std::optional<std::wstring> fileDialog(bool save, HWND owner, const std::wstring& title,
                                       std::wstring_view filter, const std::wstring& extension,
                                       bool confirmOverwrite) {
    std::wstring buffer(32768, L'\0');
    // The filter is copied into an owning string because a string_view need not end in a zero; the
    // list's own zeros travel inside it and c_str() adds the final one.
    const std::wstring filters(filter);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filters.c_str();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title.c_str();
    // An empty extension gives the dialog no default extension.
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    // The dialog opens in the current directory and leaves it as it was.
    ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (save) {
        if (confirmOverwrite) ofn.Flags |= OFN_OVERWRITEPROMPT;
        if (!GetSaveFileNameW(&ofn)) return std::nullopt;
    } else {
        ofn.Flags |= OFN_FILEMUSTEXIST;
        if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    }
    // c_str() stops at the first zero, which trims the path from the zero-filled buffer.
    return std::wstring(buffer.c_str());
}

}  // namespace

bool Dialogs::explore(HWND owner, const std::wstring& folder, std::wstring& error) {
    // Under a script the folder is recorded and reported as opened.
    if (currentScript) {
        currentScript->explored.push_back(folder);
        return true;
    }
    // Cleared first so a code left over from an earlier call is not taken for this failure's
    // reason.
    SetLastError(ERROR_SUCCESS);
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(owner, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success with a value above 32.
    if (code > 32) return true;
    // The system's reason where it gives one; the shell's own code where it does not.
    const DWORD last = GetLastError();
    wchar_t* text = nullptr;
    if (last != ERROR_SUCCESS &&
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, last, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr) &&
        text) {
        error = text;
        LocalFree(text);
        // System messages end in a line break and often a full stop: "Access is denied.\r\n"
        // becomes "Access is denied".
        while (!error.empty() && (error.back() == L'\n' || error.back() == L'\r' ||
                                  error.back() == L' ' || error.back() == L'.'))
            error.pop_back();
    } else {
        // No system reason: the shell's own return value is given instead.
        error = L"ошибка " + std::to_wstring(code);
    }
    return false;
}

void Dialogs::setScript(Script* script) {
    currentScript = script;
}
Dialogs::Script* Dialogs::script() {
    return currentScript;
}

void Dialogs::show(Kind kind, HWND owner, std::wstring_view text) {
    // Under a script the message is only recorded, with its kind.
    if (currentScript) {
        currentScript->shown.push_back({kind, std::wstring(text)});
        return;
    }
    // The kind picks the icon; every box has just an OK button.
    const UINT icon = kind == Kind::Error     ? MB_ICONERROR
                      : kind == Kind::Warning ? MB_ICONWARNING
                                              : MB_ICONINFORMATION;
    const std::wstring shown(text);
    MessageBoxW(owner, shown.c_str(), kBoxTitle, MB_OK | icon);
}

void Dialogs::information(HWND owner, std::wstring_view text) {
    show(Kind::Information, owner, text);
}
void Dialogs::warning(HWND owner, std::wstring_view text) {
    show(Kind::Warning, owner, text);
}
void Dialogs::error(HWND owner, std::wstring_view text) {
    show(Kind::Error, owner, text);
}

void Dialogs::currentError(HWND owner) {
    try {
        // Rethrows the exception being handled so its type can be told apart; called outside a
        // catch block there is nothing to rethrow and the program terminates.
        throw;
    } catch (const std::exception& e) {
        error(owner, widen(e.what()));
    } catch (...) {
        error(owner, L"Неизвестная ошибка");
    }
}

// Three outcomes: no value when no script is set (the real dialog is shown); an empty inner value,
// meaning cancelled, when the queue is empty or its next answer is empty; otherwise the queued
// path. The dialog's title is recorded in each scripted case.
std::optional<std::optional<std::wstring>> Dialogs::scriptedAnswer(Kind kind,
                                                                   const std::wstring& title) {
    if (!currentScript) return std::nullopt;
    currentScript->shown.push_back({kind, title});
    if (currentScript->fileAnswers.empty()) return std::optional<std::wstring>{};
    std::wstring answer = std::move(currentScript->fileAnswers.front());
    currentScript->fileAnswers.pop_front();
    if (answer.empty()) return std::optional<std::wstring>{};
    return std::optional<std::wstring>{std::move(answer)};
}

std::optional<std::wstring> Dialogs::openFile(HWND owner, const std::wstring& title,
                                              std::wstring_view filter,
                                              const std::wstring& extension) {
    // A value here means the script answered, whether with a path or a cancel.
    if (auto answer = scriptedAnswer(Kind::OpenFile, title)) return *answer;
    return fileDialog(false, owner, title, filter, extension, false);
}

std::optional<std::wstring> Dialogs::saveFile(HWND owner, const std::wstring& title,
                                              std::wstring_view filter,
                                              const std::wstring& extension,
                                              bool confirmOverwrite) {
    // The save dialog takes its scripted answer the same way, whether or not overwriting would be
    // confirmed.
    if (auto answer = scriptedAnswer(Kind::SaveFile, title)) return *answer;
    return fileDialog(true, owner, title, filter, extension, confirmOverwrite);
}

}  // namespace vellora::win32
