#include "win32/window_build.h"

#include <commctrl.h>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/text_service.h"
#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/window_history.h"

namespace vellora::win32 {
namespace {

constexpr UINT kFlushIntervalMs = 100;
constexpr auto kEventsInterval = std::chrono::milliseconds(10);

std::wstring wide(std::u16string_view text) {
    return {reinterpret_cast<const wchar_t*>(text.data()), text.size()};
}
std::u16string narrow(const std::wstring& text) {
    return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}

}  // namespace

// An error that ends a walk, shown over the window from whatever thread reports it.
class WindowBuild::WindowMessages final : public platform::MessageService {
  public:
    explicit WindowMessages(TForm1& form) : form_(form) {}
    void showError(std::u16string_view text) const override {
        std::wstring shown = wide(text);
        form_.dispatcher().post([this, shown] { Dialogs::error(form_.hwnd(), shown); });
    }

  private:
    TForm1& form_;
};

WindowBuild::WindowBuild(TForm1& form)
    : form_(form),
      // An SMB folder the window reads itself is read on a thread of its own meanwhile: a server
      // that does not answer never holds the window, and a close ends the wait at once.
      security_(std::make_unique<scan::WindowFolderSecurity>(platform::makeFolderSecurity(),
                                                             [this] { pumpMessages(); })),
      messages_(std::make_unique<WindowMessages>(form)),
      controller_(*this, *security_, platform::systemTextService(), form.users(),
                  &platform::systemFileSystem()),
      subfolders_(controller_, [&] {
          walker::FindFileServices s;
          s.fileSystem = &platform::systemFileSystem();
          s.dispatcher = &form.dispatcher();
          s.messages = messages_.get();
          s.clock = &platform::systemClock();
          return s;
      }()) {
    controller_.setSubfolderWalk(&subfolders_);
}

WindowBuild::~WindowBuild() {
    subfolders_.abortWalk();
}

void WindowBuild::windowClosing() {
    closing_ = true;
    security_->close();
    controller_.shutdown();
    KillTimer(form_.hwnd(), kFlushTimer);
    flushScheduled_ = false;
    pendingRows_.clear();
    for (auto& text : pendingStatus_) text.reset();
}

void WindowBuild::processPendingEvents() {
    if (closing_) return;
    // Between folders of a walk the window's loop runs anyway (each folder arrives through it);
    // this matters while the roots are read inside the click. A few milliseconds between two
    // looks keep a click on "Прервать" prompt without paying for the look at every folder.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < kEventsInterval) return;
    pumpMessages();
    lastEvents_ = std::chrono::steady_clock::now();
}

void WindowBuild::pumpMessages() {
    if (closing_) return;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            // For the loop that runs the window: it ends once the build has let go.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        if (closing_) break;
    }
}

void WindowBuild::scheduleFlush() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    SetTimer(form_.hwnd(), kFlushTimer, kFlushIntervalMs, nullptr);
}

void WindowBuild::flush() {
    if (flushScheduled_) {
        KillTimer(form_.hwnd(), kFlushTimer);
        flushScheduled_ = false;
    }
    if (!pendingRows_.empty()) {
        std::vector<scan::MatrixRow> rows;
        rows.swap(pendingRows_);
        form_.ListView1.appendRows(rows);
    }
    for (std::size_t panel = 0; panel < pendingStatus_.size(); ++panel) {
        if (auto& text = pendingStatus_[panel]) {
            const std::wstring shown = wide(*text);
            SendMessageW(form_.StatusBar1, SB_SETTEXTW, panel,
                         reinterpret_cast<LPARAM>(shown.c_str()));
            text.reset();
        }
    }
}

void WindowBuild::appendRows(std::vector<scan::MatrixRow> rows) {
    if (closing_) return;
    form_.history().rememberFacts(rows, pendingFacts_);
    pendingFacts_.clear();
    if (pendingRows_.empty())
        pendingRows_ = std::move(rows);
    else
        pendingRows_.insert(pendingRows_.end(), std::make_move_iterator(rows.begin()),
                            std::make_move_iterator(rows.end()));
    scheduleFlush();
}

void WindowBuild::setStatus(int panel, std::u16string_view text) {
    if (closing_) return;
    pendingStatus_.at(static_cast<std::size_t>(panel)) = std::u16string(text);
    // The build's state shows at once, after what came before it.
    if (panel == 0)
        flush();
    else
        scheduleFlush();
}

void WindowBuild::showMessage(std::u16string_view text) {
    if (closing_) return;
    // The table and the status bar show where the build stands while the message waits.
    flush();
    Dialogs::information(form_.hwnd(), wide(text));
}

void WindowBuild::folderFailed(std::u16string_view path, std::u16string_view reason) {
    if (closing_) return;
    // Shown over the folder's error row.
    form_.ListView1.failures().set(path, reason);
}

std::u16string WindowBuild::userText() {
    return narrow(TForm1::text(form_.CBUser));
}
bool WindowBuild::skipSystem() {
    return TForm1::ticked(form_.CBSystem);
}
bool WindowBuild::displayNames() {
    return TForm1::ticked(form_.CBUserName);
}

std::u16string WindowBuild::folderText() {
    return narrow(TForm1::text(form_.EditFolder));
}

std::vector<std::u16string> WindowBuild::shareEntries() {
    std::vector<std::u16string> entries;
    const auto count = static_cast<int>(SendMessageW(form_.ListBox1, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        const auto length = SendMessageW(form_.ListBox1, LB_GETTEXTLEN, i, 0);
        std::wstring entry(static_cast<std::size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
        SendMessageW(form_.ListBox1, LB_GETTEXT, i, reinterpret_cast<LPARAM>(entry.data()));
        entry.resize(wcslen(entry.c_str()));
        entries.push_back(narrow(entry));
    }
    return entries;
}

int WindowBuild::depth() {
    return static_cast<int>(SendMessageW(form_.sSpinEdit1UpDown, UDM_GETPOS32, 0, 0));
}

void WindowBuild::clearRows() {
    pendingRows_.clear();
    pendingFacts_.clear();
    form_.history().tableCleared();
    form_.ListView1.clear();
    // A new matrix has not been sorted by anything.
    form_.ListView1.setSortColumn(-1);
}

void WindowBuild::focusResults() {
    SetFocus(form_.ListView1.hwnd());
}

void WindowBuild::buildStarted() {
    form_.states().buildStarted();
}

void WindowBuild::buildCancelled() {
    flush();
    form_.history().buildEnded();
    form_.states().userCancelled();
}

void WindowBuild::buildFinished() {
    flush();
    form_.history().buildEnded();
    form_.states().walkFinished();
}

}  // namespace vellora::win32
