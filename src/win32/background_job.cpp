/*
 * Runs a command's long work on a thread of its own under a small progress box that disables the
 * owner window, and brings everything the work does back to the window's thread through the
 * dispatcher's queue. start() first cancels any earlier job, then makes a fresh shared cancel
 * flag, shows the box and launches the thread. When the work returns, the thread posts the job's
 * end, which joins the thread, closes the box and either shows the error or runs done. Every post
 * passes through Context::post, which reads the shared flag on the window's thread, so once
 * cancel() sets it nothing the worker queued still runs. cancel() and the destructor both end in
 * finish(), which waits for the thread.
 */
#include "win32/background_job.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>

#include "common/utf.h"
#include "platform/windows/win_text.h"
#include "win32/dialogs.h"
#include "win32/form1.h"
#include "win32/window_dispatcher.h"

namespace vellora::win32 {
namespace {

// Window class of the progress box; showBox registers it once per process.
constexpr wchar_t kBoxClass[] = L"VelloraJobProgress";

}  // namespace

void BackgroundJob::Context::post(std::function<void()> fn) const {
    // The state is captured by shared pointer, so the flag stays alive for a call still queued
    // after the job has moved on. It is read when the call runs, not when it is posted, so a
    // cancel in between drops the call.
    dispatcher_.post([state = state_, fn = std::move(fn)] {
        if (!state->cancelled) fn();
    });
}

// Both numbers are copied into the post and applied on the window's thread; the job is reached
// there only while it has not been cancelled, and bar_ is null once the box is closed or was never
// made.
void BackgroundJob::Context::progress(long long done, long long total) const {
    BackgroundJob* job = job_;
    post([job, d = done, t = total] {
        if (!job->bar_) return;
        long long done = d, total = t;
        // The bar counts in int: large counts are scaled down together.
        while (total > 1'000'000'000) {
            // Each pass divides both by 1024, which keeps their ratio: a total of 5'000'000'000
            // with 2'500'000'000 done becomes 4'882'812 with 2'441'406 done after one pass.
            done /= 1024;
            total /= 1024;
        }
        // A total of zero or less means unknown: the marquee keeps running.
        if (total <= 0) return;
        // From "unknown" (a marquee) to a bar that fills.
        const LONG_PTR style = GetWindowLongPtrW(job->bar_, GWL_STYLE);
        // Only the first known total finds the marquee style set; later calls skip straight to
        // range and position.
        if (style & PBS_MARQUEE) {
            SendMessageW(job->bar_, PBM_SETMARQUEE, FALSE, 0);
            SetWindowLongPtrW(job->bar_, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
        }
        SendMessageW(job->bar_, PBM_SETRANGE32, 0, static_cast<LPARAM>(total));
        // Done is capped at total so the bar never runs past its end.
        SendMessageW(job->bar_, PBM_SETPOS, static_cast<WPARAM>(std::min(done, total)), 0);
    });
}

BackgroundJob::BackgroundJob(HWND owner, WindowDispatcher& dispatcher)
    : owner_(owner), dispatcher_(dispatcher) {}

// Cancelling joins the thread, so no worker outlives the object whose members its posted calls
// use.
BackgroundJob::~BackgroundJob() {
    cancel();
}

LRESULT CALLBACK BackgroundJob::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The job pointer is null before showBox stores it and after closeBox clears it, so messages
    // in those windows of time do nothing.
    auto* job = reinterpret_cast<BackgroundJob*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL && job) Dialogs::guarded(hwnd, [job] { job->cancel(); });
            return 0;
        case WM_CLOSE:  // the box's close, Escape: as "Отмена"
            if (job) Dialogs::guarded(hwnd, [job] { job->cancel(); });
            return 0;
        // Static text is drawn on the button-face colour, matching the class's background brush.
        case WM_CTLCOLORSTATIC:
            SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

void BackgroundJob::showBox(const std::wstring& label) {
    // Registered on the first call only; the static's initialiser runs once.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &BackgroundJob::procedure;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszClassName = kBoxClass;
        return RegisterClassExW(&wc);
    }();
    (void)atom;
    // Sizes below are given at 96 dots per inch and scaled to the owner window's resolution.
    auto px = [&](int n) { return TForm1::scaleFor(owner_, n); };
    const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
    RECT frame{0, 0, px(360), px(110)};
    // Grows the 360 by 110 client area to the outer size the caption and frame need.
    AdjustWindowRectEx(&frame, style, FALSE, WS_EX_DLGMODALFRAME);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // Centred over the window.
    RECT over{};
    GetWindowRect(owner_, &over);
    // Example: an owner 1000 wide and a box 380 wide put the box 310 in from the owner's left
    // edge; a box wider than its owner starts at the owner's left edge.
    const int x = over.left + std::max(0, static_cast<int>(over.right - over.left) - width) / 2;
    const int y = over.top + std::max(0, static_cast<int>(over.bottom - over.top) - height) / 2;
    box_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kBoxClass, L"Подождите", style, x, y, width, height,
                           owner_, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!box_) return;  // the work goes on without a box
    // The pointer is stored only once the box exists; the procedure treats any message before this
    // as having no job.
    SetWindowLongPtrW(box_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const HFONT font = TForm1::fontFor(owner_);
    // Makes one child of the box at scaled coordinates and gives it the owner's font when there is
    // one.
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD s, int id, int l, int t, int w,
                    int h) {
        HWND c = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | s, px(l), px(t), px(w),
                                 px(h), box_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                 GetModuleHandleW(nullptr), nullptr);
        if (font) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        return c;
    };
    make(WC_STATICW, label.c_str(), SS_LEFT | SS_NOPREFIX, -1, 12, 12, 336, 18);
    // The bar starts as a marquee until progress reports a known total.
    bar_ = make(PROGRESS_CLASSW, L"", PBS_MARQUEE, -1, 12, 36, 336, 18);
    // Starts the marquee animation, one step every 40 milliseconds.
    SendMessageW(bar_, PBM_SETMARQUEE, TRUE, 40);
    // The button's id is IDCANCEL, which is what the procedure's WM_COMMAND case checks for.
    make(WC_BUTTONW, L"Отмена", WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL, 262, 70, 86, 26);
    // Modal over the window, as a build's own controls are while it runs: the window takes no
    // input until the job ends or is cancelled.
    EnableWindow(owner_, FALSE);
    // Shown without taking the activation.
    ShowWindow(box_, SW_SHOWNA);
}

void BackgroundJob::closeBox() {
    // With no box there is nothing to undo, so finish() may call this more than once.
    if (!box_) return;
    // The window first, so that it gets the activation back.
    EnableWindow(owner_, TRUE);
    // The pointer is cleared before destruction so messages sent while the box is destroyed find
    // no job.
    SetWindowLongPtrW(box_, GWLP_USERDATA, 0);
    DestroyWindow(box_);
    box_ = nullptr;
    // With bar_ null, progress calls still in the queue return at once.
    bar_ = nullptr;
}

void BackgroundJob::start(const std::wstring& label, std::function<void(const Context&)> work,
                          std::function<void()> done) {
    // A running job ends first: its pending posts are dropped and its thread joined before state_
    // is replaced.
    cancel();
    // A fresh flag for this job; the cancelled job's posts keep holding the old, set one.
    state_ = std::make_shared<Context::State>();
    finished_ = false;
    showBox(label);
    Context context(dispatcher_, state_, this);
    try {
        // The thread captures this; the destructor's cancel() joins it before the object goes.
        thread_ = std::thread([context, work = std::move(work), done = std::move(done), this] {
            // A failure of the work is the user's to see, as the failure of a handler would be.
            std::wstring error;
            try {
                work(context);
            } catch (const std::exception& e) {
                // what() of our own errors is UTF-8.
                error = platform::windows::wide(common::fromUtf8(e.what()));
                if (error.empty()) error = L"Неизвестная ошибка";
            } catch (...) {
                error = L"Неизвестная ошибка";
            }
            // The end is a post as well, so after a cancel it is dropped: done does not run and no
            // error is shown, cancel() having already finished the job.
            context.post([this, done, error] {
                // The worker has left the work and is returning from its lambda, so the join
                // returns at once; the box closes and the owner is enabled before any message box
                // shows.
                finish();
                if (!error.empty())
                    Dialogs::error(owner_, error);
                else if (done)
                    Dialogs::guarded(owner_, done);
            });
        });
    } catch (...) {
        // The thread could not be started, so the box shown above is taken down before the error
        // goes on.
        finished_ = true;
        closeBox();
        throw;  // no thread to work on: the window shows the error
    }
}

void BackgroundJob::finish() {
    // Without a thread, or once joined, there is nothing to wait for.
    if (thread_.joinable()) thread_.join();
    finished_ = true;
    closeBox();
}

void BackgroundJob::cancel() {
    // state_ is null until the first start().
    if (state_) state_->cancelled = true;
    finish();
}

}  // namespace vellora::win32
