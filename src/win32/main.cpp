#include <windows.h>

#include <cstdlib>

#include "scan/remote_reader.h"
#include "win32/dialogs.h"
#include "win32/form1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    // Russian texts and sorting whatever the system's own language.
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT));
    int status = 1;
    vellora::win32::Dialogs::guarded(nullptr, [&] {
        vellora::win32::TForm1 form;
        form.show(showCommand);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (form.preTranslate(msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        status = static_cast<int>(msg.wParam);
    });
    // A read from a server that never answered may still run in its thread (a folder's, or the
    // question whether a row names a folder); the window's work
    // is saved, so the program ends without waiting out the server's time-out.
    if (vellora::scan::RemoteReader::abandonedAny() || vellora::win32::TForm1::checkingFolders())
        std::_Exit(status);
    return status;
}
