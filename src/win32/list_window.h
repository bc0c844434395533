#pragma once
#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/win_text.h"

namespace vellora::win32 {

// The core's texts (a row's cells, a list's column titles) as a list window takes them.
template <typename Texts>
std::vector<std::wstring> wideTexts(const Texts& texts) {
    std::vector<std::wstring> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(platform::windows::wide(t));
    return out;
}

// A window of the history and effective-access commands: lines of text over a list of rows
// (a virtual list view whose rows may each have a background colour, painted through
// NM_CUSTOMDRAW), optionally a field with a button above the list, a legend of colours, a
// summary and a hint below it, and "Закрыть" (or "Выбрать" and "Отмена"). Owned by the command
// that opened it; the user's close destroys the window, and the object stays until replaced.
class ListWindow {
  public:
    enum Id : int { kList = 10, kField, kAsk, kSummary, kChoose = IDOK, kClose = IDCANCEL };

    struct Legend {
        std::wstring text;
        COLORREF colour;
    };
    struct Options {
        std::wstring title;
        std::vector<std::wstring> columns;
        std::vector<int> widths;  // at 96 dots per inch; the last column takes the rest
        int lines = 0;            // lines of text above the list
        // A field above the list: its label, its hint when empty, its button.
        std::wstring fieldLabel, fieldHint, askText;
        std::wstring legendTitle;
        std::vector<Legend> legend;
        std::wstring hint;    // under the summary
        bool choose = false;  // "Выбрать" and "Отмена" in place of "Закрыть"
        bool modal = false;   // the owner takes no input while it is open
        int width = 800, height = 400;
    };

    ListWindow(HWND owner, Options options);
    ~ListWindow();
    ListWindow(const ListWindow&) = delete;
    ListWindow& operator=(const ListWindow&) = delete;

    // A double click or Enter on a row; "Выбрать" with the selected row.
    std::function<void(std::size_t row)> activated;
    std::function<void(std::size_t row)> chosen;
    // The field's button (or Enter in the field), with the field's text trimmed.
    std::function<void(const std::wstring& text)> asked;

    HWND hwnd() const { return hwnd_; }
    HWND list() const { return list_; }
    HWND field() const { return field_; }
    bool isOpen() const { return hwnd_ != nullptr; }
    void show();
    void close();

    void setTitle(const std::wstring& title);
    // A line above the list; `problem`: in dark red.
    void setLine(int line, const std::wstring& text, bool problem = false);
    std::wstring line(int line) const;
    void setSummary(const std::wstring& text, bool problem = false);
    std::wstring summary() const;

    void addRows(std::vector<std::vector<std::wstring>> rows, std::vector<COLORREF> colours = {});
    void clearRows();
    std::size_t rowCount() const { return rows_.size(); }
    const std::vector<std::wstring>& rowTexts(std::size_t row) const { return rows_[row]; }
    // CLR_NONE: the list's own background.
    COLORREF rowColour(std::size_t row) const { return colours_[row]; }
    std::optional<std::size_t> selectedRow() const;
    void selectRow(std::size_t row);
    // "Выбрать", as its button does.
    void choose();

    // Tab, Enter and Escape inside the window; true when the message was taken.
    bool dialogMessage(MSG& msg) const;

  private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    bool onNotify(const NMHDR& header, LRESULT& result);
    void create();
    void layout();
    void fitColumns();
    HWND child(const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD exStyle = 0);
    int px(int n) const;

    HWND owner_;
    Options options_;
    HWND hwnd_ = nullptr;
    HWND list_ = nullptr;
    HWND field_ = nullptr;
    HWND fieldLabel_ = nullptr;
    HWND ask_ = nullptr;
    HWND summary_ = nullptr;
    HWND hint_ = nullptr;
    HWND legendTitle_ = nullptr;
    std::vector<HWND> lines_;
    std::vector<bool> problemLines_;
    bool problemSummary_ = false;
    std::vector<HWND> swatches_;
    std::vector<HBRUSH> brushes_;
    std::vector<HWND> buttons_;
    std::vector<std::vector<std::wstring>> rows_;
    std::vector<COLORREF> colours_;
    bool ownerDisabled_ = false;
};

}  // namespace vellora::win32
