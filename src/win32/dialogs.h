#pragma once
#include <windows.h>

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::win32 {

// Every message box and file dialog of the window goes through here, so that tests can drive the
// window without modal boxes: with a script installed, messages are recorded and file dialogs take
// their answers from the script.
class Dialogs {
  public:
    enum class Kind { Information, Warning, Error, OpenFile, SaveFile };

    struct Record {
        Kind kind;
        std::wstring text;  // the message, or the dialog's title
    };
    // Test hook. While installed, nothing modal is shown.
    struct Script {
        std::vector<Record> shown;
        std::deque<std::wstring> fileAnswers;  // an empty answer stands for "cancelled"
        std::vector<std::wstring> explored;    // folders handed to the file manager
    };

    static void information(HWND owner, std::wstring_view text);
    static void warning(HWND owner, std::wstring_view text);
    static void error(HWND owner, std::wstring_view text);
    // Shows the error being handled; to be called from a catch block.
    static void currentError(HWND owner);

    // Runs fn; an error it lets escape is shown and goes no further (nothing may unwind through
    // the message loop).
    template <typename Fn>
    static void guarded(HWND owner, Fn&& fn) {
        try {
            fn();
        } catch (...) {
            currentError(owner);
        }
    }

    // The chosen path; no value when the user cancels. `filter` is the dialog's filter list
    // (pairs of a name and a pattern, each ended by a zero). A name typed without an extension
    // gets `extension`.
    static std::optional<std::wstring> openFile(HWND owner, const std::wstring& title,
                                                std::wstring_view filter,
                                                const std::wstring& extension);
    static std::optional<std::wstring> saveFile(HWND owner, const std::wstring& title,
                                                std::wstring_view filter,
                                                const std::wstring& extension,
                                                bool confirmOverwrite);

    // Opens a folder in the system's file manager (ShellExecuteW "explore"). False when the
    // system could not; `error` then says why.
    static bool explore(HWND owner, const std::wstring& folder, std::wstring& error);

    static void setScript(Script* script);
    static Script* script();

  private:
    static void show(Kind kind, HWND owner, std::wstring_view text);
    static std::optional<std::optional<std::wstring>> scriptedAnswer(Kind kind,
                                                                     const std::wstring& title);
};

}  // namespace vellora::win32
