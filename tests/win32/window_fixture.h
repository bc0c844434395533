#pragma once
// The Win32 window's test fixture: the window made as the program makes it, with its message
// boxes and file dialogs scripted, and helpers that read it through its controls.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/window_build.h"
#include "windows/windows_test_support.h"

namespace vellora::win32 {

using wintest::fromWide;
using wintest::u16;
using wintest::u8;

// Serves the thread's messages until `done` holds or `timeoutMs` passes; returns done().
inline bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

inline std::u16string inQuotes(const std::u16string& s) {
    return u"\"" + s + u"\"";
}

// Where a control sits in the window's client area.
inline RECT placeOf(HWND control) {
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

inline std::string statusText(const TForm1& form, int panel) {
    const auto length = LOWORD(SendMessageW(form.StatusBar1, SB_GETTEXTLENGTHW, panel, 0));
    std::wstring text(length + 1u, L'\0');
    SendMessageW(form.StatusBar1, SB_GETTEXTW, panel, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length);
    return u8(fromWide(text));
}

// The rows a list view shows, each as its texts joined by tabs, through the control itself.
inline std::vector<std::string> shownRows(HWND list) {
    std::vector<std::string> rows;
    const int count = ListView_GetItemCount(list);
    for (int i = 0; i < count; ++i) {
        std::string row;
        for (int c = 0; c < 5; ++c) {
            wchar_t buffer[1024] = {};
            ListView_GetItemText(list, i, c, buffer, 1024);
            if (c) row += '\t';
            row += u8(fromWide(buffer));
        }
        // Short rows show empty cells at their end.
        while (!row.empty() && row.back() == '\t') row.pop_back();
        rows.push_back(row);
    }
    return rows;
}

inline std::string windowText(HWND w) {
    return u8(fromWide(TForm1::text(w)));
}

class Window : public ::testing::Test {
  protected:
    Window() {
        Dialogs::setScript(&script_);
        form_ = std::make_unique<TForm1>(
            TForm1::Options{.quitOnDestroy = false, .keepServerList = false});
        form_->show(SW_SHOWNOACTIVATE);
    }
    ~Window() override {
        close();
        Dialogs::setScript(nullptr);
    }

    TForm1& form() { return *form_; }
    void close() {
        if (!form_) return;
        if (IsWindow(form_->hwnd())) SendMessageW(form_->hwnd(), WM_CLOSE, 0, 0);
        form_.reset();
    }

    // Builds over `folder` (typed without its separator) and waits for the end.
    void build(const std::u16string& folder) {
        SetWindowTextW(form().EditFolder, wintest::w(folder).c_str());
        SendMessageW(form().Button2, BM_CLICK, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return !form().build().controller().building(); }));
        SendMessageW(form().hwnd(), TForm1::kFlushMessage, 0, 0);
    }

    // The rows vellora-scan.exe prints for the same folder and depth, and its exit status.
    std::vector<std::string> scanRows(const std::u16string& folder, int depth,
                                      unsigned expectedExit = 0) {
        const wintest::RunResult r =
            wintest::run(inQuotes(wintest::scanProgram()) + u" --depth " +
                         u16(std::to_string(depth)) + u" " + inQuotes(folder));
        EXPECT_EQ(r.exitCode, expectedExit) << r.err;
        std::vector<std::string> rows;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            while (!line.empty() && line.back() == '\t') line.pop_back();
            rows.push_back(line);
        }
        return rows;
    }

    Dialogs::Script script_;
    std::unique_ptr<TForm1> form_;
};

class WindowOverTree : public Window {
  protected:
    WindowOverTree() {
        tree_.make("b\\Папка\\c\\");
        tree_.make("a\\x\\");
        tree_.make("a & b\\");
        folder_ = tree_.root().substr(0, tree_.root().size() - 1);
    }
    wintest::TempTree tree_;
    std::u16string folder_;  // the root as typed, without its separator
};

inline std::vector<std::string> shownTexts(const Dialogs::Script& script) {
    std::vector<std::string> texts;
    for (const Dialogs::Record& r : script.shown) texts.push_back(u8(fromWide(r.text)));
    return texts;
}

}  // namespace vellora::win32
