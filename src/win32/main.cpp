#include <windows.h>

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
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        status = static_cast<int>(msg.wParam);
    });
    return status;
}
